#pragma once
// Writes a whole text through a write(2)-shaped call, looping over short
// writes and interrupted calls.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace NSquemot {

// `write(data, size)` answers what write(2) answers. 0 when everything was
// written, else the error number (EIO when a call wrote nothing).
template <typename WriteCall>
[[nodiscard]] int WriteAll(std::string_view content, WriteCall write) {
  while (!content.empty()) {
    const ssize_t n = write(content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace NSquemot
