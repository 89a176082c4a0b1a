#pragma once
// Where the OAuth data take the time and their random bytes from: the system
// clock and the kernel's secure source in the server, fixed or scripted ones
// in tests.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vantorel {

struct OAuthSources {
  // Seconds since 1970.
  std::function<int64_t()> now;
  // Fills exactly `count` bytes.
  std::function<void(void* area, std::size_t count)> random;

  // The system clock and RandomFill.
  static const OAuthSources& System();
};

}  // namespace vantorel
