#pragma once
// Password digests worked out by hand, apart from the code under test: the
// UTF-16LE bytes, CRC-32 from its table, CRC-64 and the OpenSSL digests
// called directly, and a password forced to a CRC-32 of zero.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/digest.h"

namespace vantorel::test_support {

// The UTF-16LE bytes of a password, written out by hand.
inline std::vector<unsigned char> Utf16Le(std::u16string_view text) {
  std::vector<unsigned char> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

inline uint32_t CrcTable(uint32_t index) {
  uint32_t value = index;
  for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320U : value >> 1;
  return value;
}

// The CRC-32 register after `bytes`, from the usual start value.
inline uint32_t CrcRegister(const std::vector<unsigned char>& bytes) {
  uint32_t crc = 0xFFFFFFFFU;
  for (const unsigned char byte : bytes) crc = (crc >> 8) ^ CrcTable((crc ^ byte) & 0xFF);
  return crc;
}

inline std::vector<unsigned char> Expected(NSquemot::DigestType kind, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> out;
  if (kind == NSquemot::kDigestCrc32) {
    const uint32_t crc = CrcRegister(bytes) ^ 0xFFFFFFFFU;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(crc >> shift));
  } else if (kind == NSquemot::kDigestCrc64) {
    const uint64_t crc =
        NSquemot::Crc64OfText(reinterpret_cast<const char*>(bytes.data()), static_cast<std::ptrdiff_t>(bytes.size()));
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<unsigned char>(crc >> shift));
  } else {
    out.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, NSquemot::DigestMd(kind), nullptr), 1);
    out.resize(size);
  }
  return out;
}

inline std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) text += "0123456789ABCDEF"[byte >> 4], text += "0123456789ABCDEF"[byte & 15];
  return text;
}

// A password whose CRC-32 is 0: two units appended to "ab" bring the CRC
// register to its start value, worked back through the table.
inline std::u16string ZeroCrcPassword() {
  const std::u16string prefix = u"ab";
  std::array<uint32_t, 4> indices{};
  uint32_t target = 0xFFFFFFFFU;
  for (int step = 3; step >= 0; --step) {
    uint32_t index = 0;
    while ((CrcTable(index) >> 24) != (target >> 24)) ++index;
    indices[static_cast<std::size_t>(step)] = index;
    target = (target ^ CrcTable(index)) << 8;
  }
  uint32_t state = CrcRegister(Utf16Le(prefix));
  std::array<unsigned char, 4> bytes{};
  for (std::size_t step = 0; step < 4; ++step) {
    bytes[step] = static_cast<unsigned char>((state ^ indices[step]) & 0xFF);
    state = (state >> 8) ^ CrcTable(indices[step]);
  }
  std::u16string password = prefix;
  password.push_back(static_cast<char16_t>(bytes[0] | (bytes[1] << 8)));
  password.push_back(static_cast<char16_t>(bytes[2] | (bytes[3] << 8)));
  return password;
}

}  // namespace vantorel::test_support
