/*
 * Checks the JSON form of public keys and their RFC 7638 thumbprints. Each shared key is written
 * by WriteJwk, matched against a pattern for its kind, compared with MakeJwk's copy and hashed;
 * the Python library jwcrypto then computes the same thumbprints independently. The other tests
 * cover fixed-width coordinates, the failure texts and how tolerant the thumbprint's reading of
 * foreign JSON is.
 */
#include "certificates/keys/jwk.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "certificates/keys/key_generation.h"
#include "foundation/encoding/base64.h"
#include "test_keys.h"

namespace vantorel {
namespace {

using test_support::KeyCaseNamed;
using test_support::kKeyCases;
using test_support::SharedKey;

// The member value (without quotes) of `name` in a JWK text of the form
// {"a": "b", "c": "d"}.
std::string Member(const std::string& jwk, const std::string& name) {
  // Matches just one spacing, a single blank after the colon, as WriteJwk produces it. A text
  // spaced otherwise gives an empty result, as does a missing member.
  const std::string head = "\"" + name + "\": \"";
  const std::size_t at = jwk.find(head);
  if (at == std::string::npos) return {};
  const std::size_t start = at + head.size();
  return jwk.substr(start, jwk.find('"', start) - start);
}

std::vector<unsigned char> FromBase64Url(const std::string& text) {
  // Decoding shrinks the text, four characters to three bytes, so a buffer as long as the text is
  // enough; it is cut to the decoded length afterwards.
  std::vector<unsigned char> bytes(text.size());
  const int64_t length = NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), bytes.data(),
                                                static_cast<int64_t>(bytes.size()), true);
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

std::string Thumbprint(const std::string& jwk) {
  std::string out(kJwkThumbprintLength, '\0');
  if (JwkThumbprint(out.data(), jwk.data(), static_cast<std::ptrdiff_t>(jwk.size())) != kJwkThumbprintLength) {
    // Six characters cannot equal a real thumbprint of 43, so a failure shows in comparisons with
    // an expected value. Two failures do compare equal, though.
    return "failed";
  }
  return out;
}

TEST(WriteJwkTest, WritesEachKindsMembersInOrderAndJwcryptoAgreesOnTheThumbprint) {
  // Base64url values; the EC coordinates and OKP keys at their full lengths.
  const std::string b64 = "[A-Za-z0-9_-]";
  // Unpadded base64url needs the bit count divided by 6, rounded up: 256 bytes of RSA modulus give
  // 342 characters, 32 bytes give 43, the 66 bytes of a P-521 coordinate give 88 and the 57 bytes
  // of an Ed448 key give 76. Members stand in alphabetical order.
  const std::map<std::string, std::string> shapes = {
      {"RSA2048", R"(\{"e": "AQAB", "kty": "RSA", "n": ")" + b64 + R"({342}"\})"},
      {"P256", R"(\{"crv": "P-256", "kty": "EC", "x": ")" + b64 + R"({43}", "y": ")" + b64 + R"({43}"\})"},
      {"P384", R"(\{"crv": "P-384", "kty": "EC", "x": ")" + b64 + R"({64}", "y": ")" + b64 + R"({64}"\})"},
      {"P521", R"(\{"crv": "P-521", "kty": "EC", "x": ")" + b64 + R"({88}", "y": ")" + b64 + R"({88}"\})"},
      {"X25519", R"(\{"crv": "X25519", "kty": "OKP", "x": ")" + b64 + R"({43}"\})"},
      {"X448", R"(\{"crv": "X448", "kty": "OKP", "x": ")" + b64 + R"({75}"\})"},
      {"Ed25519", R"(\{"alg": "EdDSA", "crv": "Ed25519", "kty": "OKP", "x": ")" + b64 + R"({43}"\})"},
      {"Ed448", R"(\{"alg": "EdDSA", "crv": "Ed448", "kty": "OKP", "x": ")" + b64 + R"({76}"\})"},
  };
  std::string jwk_lines;
  std::vector<std::string> thumbprints;
  for (const auto& key_case : kKeyCases) {
    SCOPED_TRACE(key_case.label);
    EVP_PKEY* key = SharedKey(key_case);
    ASSERT_NE(key, nullptr);
    std::string jwk;
    ASSERT_TRUE(WriteJwk(key, jwk)) << jwk;
    // regex_match has to cover the whole text, so extra members or trailing characters fail too.
    EXPECT_TRUE(std::regex_match(jwk, std::regex(shapes.at(key_case.label)))) << jwk;

    std::unique_ptr<char[]> made;
    std::size_t made_length = 0;
    ASSERT_TRUE(MakeJwk(key, made, made_length));
    EXPECT_EQ(std::string(made.get(), made_length), jwk);
    // The terminator follows the text but is not counted in the length.
    EXPECT_EQ(made[made_length], '\0');

    // One key per line, in the same order as the thumbprints, because the script prints one result
    // for each line it reads.
    jwk_lines += jwk + "\n";
    thumbprints.push_back(Thumbprint(jwk));
  }

  // Stands after the loop, so the checks that need no Python have run by the time it is reached.
  REQUIRE_JWCRYPTO();
  const std::vector<std::string> expected = test_support::RunPython(
      "import sys\n"
      "from jwcrypto import jwk\n"
      "for line in open(sys.argv[1]):\n"
      "    print(jwk.JWK.from_json(line).thumbprint())\n",
      jwk_lines);
  EXPECT_EQ(thumbprints, expected);
}

TEST(WriteJwkTest, ThePublicExponent65537IsTheThreeBytes010001) {
  std::string jwk;
  ASSERT_TRUE(WriteJwk(SharedKey(KeyCaseNamed("RSA2048")), jwk));
  EXPECT_EQ(Member(jwk, "e"), "AQAB");
  EXPECT_EQ(FromBase64Url(Member(jwk, "n")).size(), 256u);
}

TEST(WriteJwkTest, AP256CoordinateWithALeadingZeroByteKeepsAllThirtyTwoBytes) {
  std::string jwk;
  // One key in 256 has a zero first byte in x, so 5000 tries miss with a chance of only a few in a
  // billion.
  for (int attempt = 0; attempt < 5000; ++attempt) {
    EvpPkey key = GenerateKey(EVP_PKEY_EC, NID_X9_62_prime256v1);
    ASSERT_TRUE(key);
    ASSERT_TRUE(WriteJwk(key.get(), jwk));
    if (FromBase64Url(Member(jwk, "x")).front() == 0) break;
    // Marks the try as unsuccessful: if the loop runs out, the text is empty and the assertion
    // below reports it.
    jwk.clear();
  }
  ASSERT_FALSE(jwk.empty()) << "no key with a leading zero byte in x";
  // With the zero byte dropped, 31 bytes would make only 42 characters.
  EXPECT_EQ(Member(jwk, "x").size(), 43u) << jwk;
  EXPECT_EQ(FromBase64Url(Member(jwk, "x")).size(), 32u);
  EXPECT_EQ(FromBase64Url(Member(jwk, "y")).size(), 32u);
}

TEST(WriteJwkTest, AKeyTypeWithoutAJwkFormIsNamedInTheFailureText) {
  const unsigned char secret[16] = {1, 2, 3};
  const EvpPkey hmac(EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, secret, sizeof secret));
  ASSERT_TRUE(hmac);
  // Filled beforehand to show that the failure text replaces the old content and is not appended
  // to it.
  std::string text = "stale";
  EXPECT_FALSE(WriteJwk(hmac.get(), text));
  EXPECT_EQ(text, "Unknown kty (855 - HMAC).");

  std::unique_ptr<char[]> made;
  std::size_t length = 0;
  EXPECT_FALSE(MakeJwk(hmac.get(), made, length));
  // On failure MakeJwk still allocates its output and puts the reason there in place of a key.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made.get(), length), "Unknown kty (855 - HMAC).");
}

TEST(JwkThumbprintTest, MatchesTheRfc7638Example) {
  const std::string rfc_key =
      R"({"kty": "RSA", "n": "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebW)"
      R"(KRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZ)"
      R"(gnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF)"
      R"(44-csFCur-kEgU8awapJzKnqDKgw", "e": "AQAB", "alg": "RS256", "kid": "2011-04-29"})";
  // The input has its members in another order and carries alg and kid as well; only e, kty and n
  // enter the hash, sorted by name.
  EXPECT_EQ(Thumbprint(rfc_key), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");

  // A zero-terminated text answers the same.
  std::string out(kJwkThumbprintLength, '\0');
  EXPECT_EQ(JwkThumbprint(out.data(), rfc_key.c_str(), -1), kJwkThumbprintLength);
  EXPECT_EQ(out, "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(JwkThumbprintTest, IgnoresSpacesAndTheAlgMember) {
  std::string written;
  ASSERT_TRUE(WriteJwk(SharedKey(KeyCaseNamed("Ed25519")), written));
  const std::string x = Member(written, "x");
  const std::string compact = R"({"crv":"Ed25519","kty":"OKP","x":")" + x + R"("})";
  // Lists the members in reverse order, with blanks, a newline and a tab around the colons. The
  // written text also holds alg, so equal thumbprints show that neither order, spacing nor alg
  // counts.
  const std::string spaced = "{ \"x\" :\n\"" + x + R"(" , "kty"  : "OKP", "crv":	"Ed25519" })";
  EXPECT_EQ(Thumbprint(compact), Thumbprint(written));
  EXPECT_EQ(Thumbprint(spaced), Thumbprint(written));
}

TEST(JwkThumbprintTest, AMemberNameWithoutAQuotedValueFails) {
  const std::vector<std::string> broken = {
      R"({"e": 65537, "kty": "RSA", "n": "AQAB"})",  // a number, not a quoted value
      R"({"kty": "RSA", "n": "AQAB", "e": "AQAB)",   // no closing quote
      R"({"kty": "RSA", "n": "AQAB", "e":)",         // nothing after the colon
  };
  for (const std::string& jwk : broken) {
    char out[kJwkThumbprintLength];
    EXPECT_EQ(JwkThumbprint(out, jwk.c_str(), -1), 0) << jwk;
  }
  // A name that only stands as another member's value is not a member.
  EXPECT_EQ(Thumbprint(R"({"kty": "e", "n": "AQAB"})"), Thumbprint(R"({"n": "AQAB", "kty": "e"})"));
  // Needed because the comparison above would also pass if both calls had failed.
  EXPECT_NE(Thumbprint(R"({"kty": "e", "n": "AQAB"})"), "failed");
}

}  // namespace
}  // namespace vantorel
