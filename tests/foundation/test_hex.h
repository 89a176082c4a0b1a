/*
 * Converts hex digit pairs to bytes and bytes to lowercase hex digits.
 */
#pragma once
// Hexadecimal helpers for the test tables.
#include <cstddef>
#include <string>
#include <vector>

namespace NSquemot::test {

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  // The bound leaves out an unpaired last digit: "abc" gives the single byte 0xAB. Empty input
  // gives no bytes, and size() - 1 is avoided because it would wrap.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xF]);
  }
  return hex;
}

}  // namespace NSquemot::test
