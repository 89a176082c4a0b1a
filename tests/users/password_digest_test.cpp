// Password digests of every kind against digests computed here apart from
// the code under test, their stored text, and when a password matches.
#include "users/password_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/crypto/crc64.h"

namespace vantorel {
namespace {

// The UTF-16LE bytes of a password, written out by hand.
std::vector<unsigned char> Utf16Le(std::u16string_view text) {
  std::vector<unsigned char> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

uint32_t CrcTable(uint32_t index) {
  uint32_t value = index;
  for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320U : value >> 1;
  return value;
}

// The CRC-32 register after `bytes`, from the usual start value.
uint32_t CrcRegister(const std::vector<unsigned char>& bytes) {
  uint32_t crc = 0xFFFFFFFFU;
  for (const unsigned char byte : bytes) crc = (crc >> 8) ^ CrcTable((crc ^ byte) & 0xFF);
  return crc;
}

std::vector<unsigned char> Expected(NSquemot::DigestType kind, const std::vector<unsigned char>& bytes) {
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

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) text += "0123456789ABCDEF"[byte >> 4], text += "0123456789ABCDEF"[byte & 15];
  return text;
}

TEST(PasswordDigest, EveryKindOverTheUtf16Units) {
  struct Case {
    const char* name;
    NSquemot::DigestType kind;
    std::size_t size;
  };
  const Case cases[] = {
      {"crc32", NSquemot::kDigestCrc32, 4},
      {"crc64", NSquemot::kDigestCrc64, 8},
      {"sha256", NSquemot::DigestTypeFromName("sha256"), 32},
      {"default", NSquemot::DigestTypeOf(EVP_sha512()), 64},
  };
  const std::u16string passwords[] = {u"abc", u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd \U0001F600"};
  for (const Case& c : cases) {
    for (const std::u16string& password : passwords) {
      PasswordDigest digest;
      ASSERT_TRUE(DigestPassword(c.kind, password, digest)) << c.name;
      EXPECT_EQ(digest.size, c.size) << c.name;
      const std::vector<unsigned char> computed(digest.bytes.begin(), digest.bytes.begin() + digest.size);
      EXPECT_EQ(computed, Expected(c.kind, Utf16Le(password))) << c.name;
      // Stored as 2 x D upper-case hexadecimal digits.
      const std::u16string text = DigestHexText(digest.View());
      EXPECT_EQ(std::string(text.begin(), text.end()), Hex(computed)) << c.name;
    }
  }
  // "abc" is digested over the six bytes 61 00 62 00 63 00.
  EXPECT_EQ(Utf16Le(u"abc"), (std::vector<unsigned char>{0x61, 0, 0x62, 0, 0x63, 0}));
  PasswordDigest none;
  EXPECT_FALSE(DigestPassword(NSquemot::kNoDigest, u"abc", none));
  EXPECT_FALSE(DigestPassword(NSquemot::kDigestCrc32, u"", none));
}

// A password whose CRC-32 is 0: two units appended to "ab" bring the CRC
// register to its start value, worked back through the table.
std::u16string ZeroCrcPassword() {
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

TEST(PasswordDigest, WhatMatches) {
  const NSquemot::DigestType sha512 = NSquemot::DigestTypeOf(EVP_sha512());
  PasswordDigest stored;
  ASSERT_TRUE(DigestPassword(sha512, u"secret", stored));
  const std::array<unsigned char, 64> zeros{};
  const std::u16string forced = ZeroCrcPassword();
  ASSERT_EQ(CrcRegister(Utf16Le(forced)), 0xFFFFFFFFU);
  struct Case {
    const char* note;
    NSquemot::DigestType kind;
    std::u16string password;
    std::span<const unsigned char> stored;
    bool matches;
  };
  const Case cases[] = {
      {"right", sha512, u"secret", stored.View(), true},
      {"wrong", sha512, u"Secret", stored.View(), false},
      {"empty", sha512, u"", stored.View(), false},
      {"empty against zeros", sha512, u"", zeros, false},
      {"zeros", sha512, u"secret", zeros, false},
      {"shorter stored digest", sha512, u"secret", stored.View().first(32), false},
      {"zero CRC-32 against zeros", NSquemot::kDigestCrc32, forced, std::span(zeros).first(4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordMatches(c.kind, c.password, c.stored), c.matches) << c.note;
  }
  // The forced password does digest to zero bytes; only the stored zeros
  // refuse it.
  PasswordDigest crc;
  ASSERT_TRUE(DigestPassword(NSquemot::kDigestCrc32, forced, crc));
  EXPECT_EQ(std::vector<unsigned char>(crc.bytes.begin(), crc.bytes.begin() + 4), std::vector<unsigned char>(4, 0));
}

}  // namespace
}  // namespace vantorel
