/*
 * Checks the digest layer from name lookup to digest bytes. A name becomes a DigestType, which
 * then yields its OpenSSL method, canonical name and size, and selects the algorithm in
 * ComputeDigest and DigestToNewArray. The two CRC kinds have no OpenSSL method, so they are
 * checked by enum value and, for CRC-32, against zlib. Results are compared as hex, which also
 * fixes the byte order of the CRCs.
 */
#include "foundation/crypto/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <string>

#include "test_hex.h"

namespace NSquemot {
namespace {

using test::ToHex;

const std::string kFox = "The quick brown fox jumps over the lazy dog";

// Rows with a NID are OpenSSL digests: they are identified through EVP_MD_get_type, and their
// expected column is not read. The other rows compare the DigestType itself and must have no
// EVP_MD.
TEST(Digest, NamesAndSizes) {
  const struct {
    const char* name;
    int nid;  // NID_undef: a CRC kind or none
    DigestType expected;
    const char* canonical_name;
    std::size_t size;
  } cases[] = {
      {"crc32", NID_undef, kDigestCrc32, "crc32", 4},  {"crc64", NID_undef, kDigestCrc64, "crc64", 8},
      {"CRC64", NID_undef, kNoDigest, nullptr, 0},  // CRC names are case-sensitive
      {"CRC32", NID_undef, kNoDigest, nullptr, 0},     {"sha1", NID_sha1, kNoDigest, "SHA1", 20},
      {"sha256", NID_sha256, kNoDigest, "SHA256", 32}, {"sha512", NID_sha512, kNoDigest, "SHA512", 64},
      {"md5", NID_md5, kNoDigest, "MD5", 16},          {"no-such-digest", NID_undef, kNoDigest, nullptr, 0},
      {"", NID_undef, kNoDigest, nullptr, 0},
  };
  for (const auto& c : cases) {
    const DigestType type = DigestTypeFromName(c.name);
    if (c.nid != NID_undef) {
      ASSERT_NE(DigestMd(type), nullptr) << c.name;
      EXPECT_EQ(EVP_MD_get_type(DigestMd(type)), c.nid) << c.name;
    } else {
      EXPECT_EQ(type, c.expected) << c.name;
      EXPECT_EQ(DigestMd(type), nullptr) << c.name;
    }
    // A null canonical name marks a row whose lookup must fail; such a type has no name and size
    // 0.
    if (c.canonical_name == nullptr) {
      EXPECT_EQ(DigestTypeName(type), nullptr) << c.name;
    } else {
      EXPECT_STREQ(DigestTypeName(type), c.canonical_name) << c.name;
      // The name written to the settings reads back as the same digest.
      // The settings write the name and read it back lower-cased.
      std::string written = DigestTypeName(type);
      // For example, "sha1" has the canonical name "SHA1", which is lowered to "sha1" and must
      // again give NID_sha1. The CRC names are lower case already, as their lookup requires.
      for (char& ch : written) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const DigestType read_back = DigestTypeFromName(written.c_str());
      if (c.nid == NID_undef) {
        EXPECT_EQ(read_back, type) << c.name;
      } else {
        ASSERT_NE(DigestMd(read_back), nullptr) << written;
        EXPECT_EQ(EVP_MD_get_type(DigestMd(read_back)), c.nid) << written;
      }
    }
    EXPECT_EQ(DigestSize(type), c.size) << c.name;
  }
  EXPECT_EQ(DigestTypeFromName(nullptr), kNoDigest);
}

// The CRC rows show the byte order: CRC-32 of "abc" is 0x352441C2, stored lowest byte first as c2
// 41 24 35.
TEST(Digest, ComputeDigestValues) {
  // OpenSSL values from `openssl dgst`; CRCs as little-endian bytes.
  const struct {
    const char* kind;
    std::string input;
    std::string hex;
  } cases[] = {
      {"crc32", "abc", "c2412435"},
      {"crc32", kFox, "39a34f41"},
      {"crc64", "abc", "feee876bae016650"},
      {"crc64", "123456789", "952f5a207939cc0b"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", kFox, "9e107d9d372bb6826bd81d3542a419d6"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", kFox, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", kFox, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      {"sha512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha512", kFox,
       "07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb64"
       "2e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233fa0538f3db854fee6"},
  };
  for (const auto& c : cases) {
    const DigestType type = DigestTypeFromName(c.kind);
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    const std::size_t written = ComputeDigest(c.input.data(), static_cast<std::ptrdiff_t>(c.input.size()), out, type);
    EXPECT_EQ(written, DigestSize(type)) << c.kind << " " << c.input;
    EXPECT_EQ(ToHex(out, written), c.hex) << c.kind << " " << c.input;

    unsigned char from_text[EVP_MAX_MD_SIZE] = {};
    // Length -1 makes ComputeDigest take the length from the terminator. That matches the counted
    // call because none of these inputs contains a zero byte.
    EXPECT_EQ(ComputeDigest(c.input.c_str(), -1, from_text, type), written) << "length -1";
    EXPECT_EQ(std::memcmp(out, from_text, written), 0) << c.kind << " " << c.input;
  }
}

// A return of 0 means that nothing was computed. The input is refused when null even with a
// nonzero length, and when empty by count or by terminator.
TEST(Digest, ComputeDigestRefusesEmptyInputAndUnknownKind) {
  unsigned char out[EVP_MAX_MD_SIZE];
  for (DigestType type : {kDigestCrc32, kDigestCrc64, DigestTypeFromName("sha256")}) {
    EXPECT_EQ(ComputeDigest(nullptr, 3, out, type), 0u);
    EXPECT_EQ(ComputeDigest("abc", 0, out, type), 0u);
    EXPECT_EQ(ComputeDigest("", -1, out, type), 0u);
  }
  EXPECT_EQ(ComputeDigest("abc", 3, out, kNoDigest), 0u);
}

TEST(Digest, Crc32KindEqualsZlib) {
  std::string binary;
  // The pattern starts with a zero byte and goes on through values above 0x7F, so the digest must
  // follow the given length and treat bytes as unsigned.
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>((i * 131) ^ (i >> 3)));
  const std::string inputs[] = {
      "a", "abc", "123456789", kFox, std::string("\0\0\0", 3), std::string("\xFF\xFE\x80", 3), binary};
  for (const auto& input : inputs) {
    unsigned char out[4];
    ASSERT_EQ(ComputeDigest(input.data(), static_cast<std::ptrdiff_t>(input.size()), out, kDigestCrc32), 4u);
    const uLong expected =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
    // Reassembles the little-endian bytes. The last one is widened to 32 unsigned bits before the
    // shift, since it would otherwise be promoted to int and could reach the sign bit.
    const std::uint32_t actual = out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24;
    EXPECT_EQ(actual, expected) << "length " << input.size();
  }
}

TEST(Digest, DigestToNewArray) {
  std::unique_ptr<unsigned char[]> out;
  std::size_t length = 0;
  ASSERT_TRUE(DigestToNewArray(kDigestCrc64, "abc", 3, out, length));
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(ToHex(out.get(), length), "feee876bae016650");

  // Reuses the same out and length, so the call must replace the earlier 8-byte array.
  ASSERT_TRUE(DigestToNewArray(DigestTypeFromName("sha1"), "abc", 3, out, length));
  EXPECT_EQ(ToHex(out.get(), length), "a9993e364706816aba3e25717850c26c9cd0d89d");

  const struct {
    const char* name;
    DigestType type;
    const char* bytes;
    std::size_t length;
  } refused[] = {
      {"null input", kDigestCrc32, nullptr, 3},
      {"empty input", kDigestCrc32, "abc", 0},
      {"no digest", kNoDigest, "abc", 3},
  };
  for (const auto& c : refused) {
    std::unique_ptr<unsigned char[]> none;
    // 99 is a marker: a refused call must leave the length as it was, and the array pointer null.
    std::size_t none_length = 99;
    EXPECT_FALSE(DigestToNewArray(c.type, c.bytes, c.length, none, none_length)) << c.name;
    EXPECT_EQ(none, nullptr) << c.name << ": no array is made";
    EXPECT_EQ(none_length, 99u) << c.name;
  }
}

}  // namespace
}  // namespace NSquemot
