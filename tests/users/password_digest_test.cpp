// Password digests of every kind against digests computed here apart from
// the code under test, their stored text, and when a password matches.
#include "users/password_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "password_test_digests.h"

namespace vantorel {
namespace {

using test_support::CrcRegister;
using test_support::Expected;
using test_support::Hex;
using test_support::Utf16Le;
using test_support::ZeroCrcPassword;

// Holds DigestPassword, DigestHexText and PasswordMatches to results worked out apart from them.
// The first test takes each listed digest kind over the UTF-16LE bytes of two passwords and
// compares both the bytes and the stored text. The second sets passwords against stored digests
// and checks which are accepted; stored zeros are refused for each password tried, even one that
// digests to zeros itself.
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
  // The second password leaves ASCII, and U+1F600 takes two UTF-16 units, D83D and DE00, so it
  // adds four bytes to the digested input.
  const std::u16string passwords[] = {u"abc", u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd \U0001F600"};
  for (const Case& c : cases) {
    for (const std::u16string& password : passwords) {
      PasswordDigest digest;
      ASSERT_TRUE(DigestPassword(c.kind, password, digest)) << c.name;
      EXPECT_EQ(digest.size, c.size) << c.name;
      // Only the first size bytes belong to the digest.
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
  // Neither the kind that stands for no digest nor an empty password yields a result; the caller
  // learns it from the false return.
  EXPECT_FALSE(DigestPassword(NSquemot::kNoDigest, u"abc", none));
  EXPECT_FALSE(DigestPassword(NSquemot::kDigestCrc32, u"", none));
}

TEST(PasswordDigest, WhatMatches) {
  const NSquemot::DigestType sha512 = NSquemot::DigestTypeOf(EVP_sha512());
  PasswordDigest stored;
  ASSERT_TRUE(DigestPassword(sha512, u"secret", stored));
  const std::array<unsigned char, 64> zeros{};
  const std::u16string forced = ZeroCrcPassword();
  // CRC-32 inverts its register at the end, so a register of 0xFFFFFFFF means a CRC of 0.
  ASSERT_EQ(CrcRegister(Utf16Le(forced)), 0xFFFFFFFFU);
  struct Case {
    const char* note;
    NSquemot::DigestType kind;
    std::u16string password;
    std::span<const unsigned char> stored;
    bool matches;
  };
  // The first 32 bytes of the right 64-byte digest are refused too, so a matching prefix is not
  // enough: the stored length has to fit the kind.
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
