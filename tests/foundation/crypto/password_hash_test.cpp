/*
 * Holds the hash of a UTF-16 password to a digest over its bytes, low byte first. A kind's name is
 * turned into a digest type, that type gives the output size, and HashPassword must then agree
 * with ComputeDigest over the same bytes written out by hand. Empty text, a null pointer and the
 * type for no digest must be refused.
 */
#include "foundation/crypto/password_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "test_hex.h"

namespace NSquemot {
namespace {

TEST(PasswordHash, DigestOfTheUtf16Bytes) {
  // Expected values over the bytes 61 00 62 00 63 00 (`openssl dgst`).
  const struct {
    const char* kind;
    std::size_t size;
    std::string hex;
  } cases[] = {
      {"crc64", 8, ""},
      {"crc32", 4, ""},
      {"sha256", 32, "13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf"},
      {"md5", 16, "ce1473cf80c6b3fda8e3dfc006adc315"},
  };
  const unsigned char utf16_bytes[] = {0x61, 0, 0x62, 0, 0x63, 0};
  for (const auto& c : cases) {
    const DigestType type = DigestTypeFromName(c.kind);
    EXPECT_EQ(PasswordHashSize(type), c.size) << c.kind;
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    ASSERT_TRUE(HashPassword(type, u"abc", 3, out)) << c.kind;
    unsigned char expected[EVP_MAX_MD_SIZE] = {};
    ASSERT_EQ(ComputeDigest(utf16_bytes, sizeof utf16_bytes, expected, type), c.size) << c.kind;
    EXPECT_EQ(test::ToHex(out, c.size), test::ToHex(expected, c.size)) << c.kind;
    // The CRC rows have no fixed text and rest on ComputeDigest alone; sha256 and md5 are also
    // held to values from outside.
    if (!c.hex.empty()) {
      EXPECT_EQ(test::ToHex(out, c.size), c.hex) << c.kind;
    }
  }
}

TEST(PasswordHash, NoDigestForEmptyTextOrUnknownKind) {
  unsigned char out[EVP_MAX_MD_SIZE];
  EXPECT_FALSE(HashPassword(kDigestCrc64, u"", 0, out));
  EXPECT_FALSE(HashPassword(kDigestCrc64, nullptr, 3, out));
  EXPECT_FALSE(HashPassword(kNoDigest, u"abc", 3, out));
  EXPECT_EQ(PasswordHashSize(kNoDigest), 0u);
}

}  // namespace
}  // namespace NSquemot
