// TryComputeDigest over the digest kinds, and the modification time of a
// file that cannot be read.
#include "server_core/crypto/try_compute_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>

#include "server_core/files/file_modification_time.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Writes two digits for each byte, the high four bits first, so the byte 0xba becomes "ba" and a
// digest of 32 bytes becomes 64 characters.
std::string Hex(const unsigned char* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

TEST(TryComputeDigest, DigestKindsAsATable) {
  struct Case {
    const char* label;
    NSquemot::DigestType kind;
    std::size_t length;
    // CRC-64 is checked for its length only, and the unknown kind has no digest to compare.
    std::string hex;  // empty: not compared
  };
  const Case cases[] = {
      {"crc32", NSquemot::kDigestCrc32, 4, "c2412435"},  // 0x352441c2, little-endian
      {"crc64", NSquemot::kDigestCrc64, 8, ""},
      {"sha256", NSquemot::DigestTypeOf(EVP_sha256()), 32,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"md5", NSquemot::DigestTypeOf(EVP_md5()), 16, "900150983cd24fb0d6963f7d28e17f72"},
      {"unknown kind", NSquemot::DigestTypeFromName("no-such-digest"), 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // The second pass hands over a null length pointer, which the call must accept while giving
    // the same answer and the same digest.
    for (const bool with_length : {true, false}) {
      std::array<unsigned char, 64> out{};
      // No row expects 999, so a call that leaves the length unwritten fails. The unknown kind
      // must store 0 here.
      std::size_t length = 999;
      // A row of length 0 stands for a kind that must be refused, so the expected answer follows
      // from the length.
      EXPECT_EQ(TryComputeDigest(test.kind, "abc", 3, out.data(), with_length ? &length : nullptr), test.length != 0);
      if (with_length) {
        EXPECT_EQ(length, test.length);
      }
      if (!test.hex.empty()) {
        EXPECT_EQ(Hex(out.data(), test.length), test.hex);
      }
    }
  }
}

TEST(GetFileModificationTime, AnswersTheTimeOrZero) {
  test_support::TemporaryDirectory directory;
  const std::string file = directory.Write("cert.pem", "x");
  // The bound is a count of Unix seconds that falls in 2020. A file written a moment ago must be
  // later.
  EXPECT_GT(GetFileModificationTime(file.c_str()), 1600000000);
  EXPECT_EQ(GetFileModificationTime((directory / "missing.pem").c_str()), 0);
  EXPECT_EQ(GetFileModificationTime(nullptr), 0);
}

}  // namespace
}  // namespace vantorel
