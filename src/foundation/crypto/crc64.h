#pragma once
// 64-bit CRC (reflected, polynomial constant 0xad93d23594c935a9): the hash of
// every string-keyed map and, complemented, the 64-bit checksum of texts and
// file contents. The running state belongs to the caller; a fresh state is all
// ones.
#include <array>
#include <cstddef>
#include <cstdint>

namespace NSquemot {

inline constexpr std::uint64_t kCrc64Polynomial = 0xad93d23594c935a9ULL;
inline constexpr std::uint64_t kCrc64Start = ~std::uint64_t{0};

using Crc64Table = std::array<std::uint64_t, 256>;
using Crc64Tables = std::array<Crc64Table, 8>;

// One right-shifting step of the register over a zero bit: in the reflected
// form (bit 63 stands for x^0) the value times x modulo the polynomial.
constexpr std::uint64_t Crc64TimesX(std::uint64_t value) {
  return (value & 1) ? (value >> 1) ^ kCrc64Polynomial : value >> 1;
}

// T0[i] is i after eight right-shifting steps with the polynomial;
// Tk[i] = (T(k-1)[i] >> 8) ^ T0[low byte of T(k-1)[i]].
constexpr Crc64Tables BuildCrc64Tables() {
  Crc64Tables tables{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t value = i;
    for (int step = 0; step < 8; ++step) value = Crc64TimesX(value);
    tables[0][i] = value;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint64_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

// Built at compile time, so every hash is right from the first instruction on
// and process start-up has nothing to initialise.
inline constexpr Crc64Tables kCrc64Tables = BuildCrc64Tables();

// Updates `state` over `count` bytes (count >= 0) and returns it.
std::uint64_t& Crc64(std::uint64_t& state, const void* bytes, std::ptrdiff_t count);

// As Crc64, each byte first lower-cased (ASCII letters only).
std::uint64_t Crc64NoCase(std::uint64_t& state, const void* bytes, std::ptrdiff_t count);

// As Crc64 over the two little-endian bytes of each UTF-16 unit, each unit
// first lower-cased (ASCII letters only).
std::uint64_t Crc64NoCaseW(std::uint64_t& state, const char16_t* units, std::ptrdiff_t count);

// Complemented CRC over `count` bytes from an all-ones start; count -1 means
// up to the terminating zero byte.
std::uint64_t Crc64OfText(const char* bytes, std::ptrdiff_t count = -1);

}  // namespace NSquemot
