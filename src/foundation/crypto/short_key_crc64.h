#pragma once
// The map-key CRC (all-ones start, no final complement; see crc64.h) of keys
// of kShortKeyMinBytes..kShortKeyMaxBytes bytes without a chain of table
// steps. The CRC is linear, so the key's state is the xor of each 8-byte word
// times x^(distance of the word from the key's end) modulo the polynomial,
// plus the all-ones start moved over the key's length. The products are
// carry-less multiplications that run side by side; one table step reduces
// their sum. The values are exactly those of Crc64, Crc64NoCase and
// Crc64NoCaseW from a fresh state.
#include <cstddef>
#include <cstdint>

namespace NSquemot {

inline constexpr std::size_t kShortKeyMinBytes = 8;
inline constexpr std::size_t kShortKeyMaxBytes = 128;

// Whether this processor has the carry-less multiplication the functions
// below need; when it has not, they must not be called.
bool ShortKeyCrc64Supported();

// `count` bytes, kShortKeyMinBytes <= count <= kShortKeyMaxBytes.
std::uint64_t ShortKeyCrc64(const void* bytes, std::size_t count);

// As ShortKeyCrc64, ASCII letters lower-cased first.
std::uint64_t ShortKeyCrc64NoCase(const void* bytes, std::size_t count);

// Over the two little-endian bytes of each of `count` units, ASCII letters
// lower-cased first; kShortKeyMinBytes <= 2 * count <= kShortKeyMaxBytes.
std::uint64_t ShortKeyCrc64NoCaseW(const char16_t* units, std::size_t count);

}  // namespace NSquemot
