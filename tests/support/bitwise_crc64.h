#pragma once
// The checksum the file stores keep, computed one bit at a time from its
// definition, independently of the library's table and folding code: the
// complement of the reflected CRC-64 with the polynomial 0xad93d23594c935a9,
// started at all ones.
#include <cstdint>
#include <string_view>

namespace vantorel::test_support {

inline std::int64_t BitwiseCrc64(std::string_view bytes) {
  std::uint64_t state = ~std::uint64_t{0};
  for (const char byte : bytes) {
    state ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) state = (state & 1) != 0 ? (state >> 1) ^ 0xad93d23594c935a9ULL : state >> 1;
  }
  return static_cast<std::int64_t>(~state);
}

}  // namespace vantorel::test_support
