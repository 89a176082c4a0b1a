#pragma once
// The reflected CRC-64 register (polynomial 0xad93d23594c935a9) after a run
// of zero bytes, in about 64 squarings instead of one step per byte. A zero
// byte changes the register by a fixed linear map over GF(2); the map of n
// zero bytes is its n-th power, built by repeated squaring. Tests of files
// of several gibibytes of zeros (sparse files past 4 GiB) compute the CRC
// they expect this way, so that only the code under test reads the bytes.
#include <array>
#include <cstdint>

namespace vantorel::test_support {

// A linear map of 64-bit registers: column i is the image of bit i.
using Crc64Map = std::array<std::uint64_t, 64>;

inline std::uint64_t ApplyCrc64Map(const Crc64Map& map, std::uint64_t value) {
  std::uint64_t image = 0;
  for (int bit = 0; value != 0; ++bit, value >>= 1) {
    if ((value & 1) != 0) image ^= map[static_cast<std::size_t>(bit)];
  }
  return image;
}

inline Crc64Map SquareCrc64Map(const Crc64Map& map) {
  Crc64Map square{};
  for (std::size_t bit = 0; bit < 64; ++bit) square[bit] = ApplyCrc64Map(map, map[bit]);
  return square;
}

// `state` (a running register, all ones at the start) after `count` zero
// bytes.
inline std::uint64_t Crc64AfterZeros(std::uint64_t state, std::uint64_t count) {
  // One zero bit: the register shifts right, and bit 0 leaving it adds the
  // polynomial.
  Crc64Map map{};
  map[0] = 0xad93d23594c935a9ULL;
  for (std::size_t bit = 1; bit < 64; ++bit) map[bit] = std::uint64_t{1} << (bit - 1);
  for (int doubling = 0; doubling < 3; ++doubling) map = SquareCrc64Map(map);  // eight bits: one byte
  for (; count != 0; count >>= 1) {
    if ((count & 1) != 0) state = ApplyCrc64Map(map, state);
    map = SquareCrc64Map(map);
  }
  return state;
}

}  // namespace vantorel::test_support
