#pragma once
// The same bytes in every run and every benchmark program (xorshift32 from a
// fixed seed), so figures of different runs read the same input.
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> PseudoRandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::uint32_t x = 2463534242u;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<unsigned char>(x);
  }
  return bytes;
}
