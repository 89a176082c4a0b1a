#pragma once
// The standard reflected CRC-32 table (polynomial 0x04C11DB7, as zlib uses),
// behind digest kind 1.
#include <array>
#include <cstdint>

namespace NSquemot {

using Crc32Table = std::array<std::uint32_t, 256>;

constexpr std::uint32_t Reflect(std::uint32_t value, int bits) {
  std::uint32_t reflected = 0;
  for (int i = 0; i < bits; ++i, value >>= 1) reflected = (reflected << 1) | (value & 1);
  return reflected;
}

// Reflects each index into the top byte, runs eight left-shifting steps with
// the polynomial and reflects the 32-bit result.
constexpr Crc32Table BuildCrc32Table() {
  Crc32Table table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = Reflect(i, 8) << 24;
    for (int step = 0; step < 8; ++step) {
      value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
    }
    table[i] = Reflect(value, 32);
  }
  return table;
}

// Built at compile time: ready before any digest is computed.
inline constexpr Crc32Table kCrc32Table = BuildCrc32Table();

}  // namespace NSquemot
