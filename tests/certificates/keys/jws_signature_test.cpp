/*
 * Checks that signatures come out in the form JWS wants, which for ECDSA is r and s side by side
 * at fixed length instead of DER. Sign() wraps the call under test, and its result goes two ways:
 * VerifiesAsDer() rebuilds the DER form for OpenSSL, and the last test assembles whole flattened
 * JWS tokens for the Python library jwcrypto. Short buffers and keys that cannot sign must be
 * refused.
 */
#include "certificates/keys/jws_signature.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <string>
#include <vector>

#include "certificates/keys/jwk.h"
#include "foundation/encoding/base64.h"
#include "test_keys.h"

namespace vantorel {
namespace {

using test_support::KeyCaseNamed;
using test_support::SharedKey;

std::vector<unsigned char> Sign(const std::string& data, EVP_PKEY* key, const EVP_MD* digest) {
  std::vector<unsigned char> signature(1024);
  // Goes in as the room in the buffer and comes back as the signature's length. An empty vector
  // stands for failure.
  std::size_t length = signature.size();
  if (!SignForJws(data.data(), data.size(), key, digest, signature.data(), length)) return {};
  signature.resize(length);
  return signature;
}

// Turns r||s back into DER and verifies it with OpenSSL.
bool VerifiesAsDer(const std::vector<unsigned char>& jose, const std::string& data, EVP_PKEY* key,
                   const EVP_MD* digest) {
  // Both numbers have the same width, so the middle of the signature is the border between r and
  // s.
  const int half = static_cast<int>(jose.size() / 2);
  EcdsaSignature signature(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(jose.data(), half, nullptr);
  BIGNUM* s = BN_bin2bn(jose.data() + half, half, nullptr);
  // On success the signature object takes over r and s, so they are freed here only when that did
  // not happen. BN_free accepts null, which covers a failed conversion.
  if (!signature || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_ECDSA_SIG allocates the buffer itself; that is why it is
  // released with OPENSSL_free below.
  const int der_length = i2d_ECDSA_SIG(signature.get(), &der);
  MdContext context(EVP_MD_CTX_new());
  // Compared with exactly 1 because OpenSSL may answer a negative number for an error, which would
  // count as true.
  const bool verified = der_length > 0 && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1 &&
                        EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_length),
                                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  OPENSSL_free(der);
  return verified;
}

TEST(SignForJwsTest, EcdsaSignaturesAreRAndSAtTheOrderLength) {
  struct Case {
    const char* key;
    const EVP_MD* digest;
    std::size_t length;
  };
  // Each length is twice the byte length of the curve's order: 521 bits need 66 bytes, which makes
  // 132.
  const Case cases[] = {{"P256", EVP_sha256(), 64}, {"P384", EVP_sha384(), 96}, {"P521", EVP_sha512(), 132}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EVP_PKEY* key = SharedKey(KeyCaseNamed(c.key));
    for (int round = 0; round < 4; ++round) {
      const std::string data = "payload " + std::to_string(round);
      const std::vector<unsigned char> signature = Sign(data, key, c.digest);
      ASSERT_EQ(signature.size(), c.length);
      EXPECT_TRUE(VerifiesAsDer(signature, data, key, c.digest));
      // Changed data must be refused, otherwise a helper that accepted everything would go
      // unnoticed.
      EXPECT_FALSE(VerifiesAsDer(signature, data + "!", key, c.digest));
    }
  }
}

TEST(SignForJwsTest, AnRWithALeadingZeroByteIsLeftPadded) {
  EVP_PKEY* key = SharedKey(KeyCaseNamed("P256"));
  // DER drops leading zero bytes, so about one r in 256 is shorter than 32 bytes and has to be
  // padded; without padding s would start at the wrong place. The data changes with each try until
  // such an r turns up.
  for (int attempt = 0; attempt < 5000; ++attempt) {
    const std::string data = "attempt " + std::to_string(attempt);
    const std::vector<unsigned char> signature = Sign(data, key, EVP_sha256());
    ASSERT_EQ(signature.size(), 64u);
    if (signature[0] != 0) continue;
    EXPECT_TRUE(VerifiesAsDer(signature, data, key, EVP_sha256()));
    // One such signature is enough; the failure below is reached only when all tries went by
    // without one.
    return;
  }
  FAIL() << "no signature with a leading zero byte in r";
}

TEST(SignForJwsTest, ABufferTooSmallForTheSignatureFails) {
  const std::string data = "payload";
  // One byte less than the 64 a P-256 signature takes.
  unsigned char signature[63];
  std::size_t length = sizeof signature;
  EXPECT_FALSE(SignForJws(data.data(), data.size(), SharedKey(KeyCaseNamed("P256")), EVP_sha256(), signature, length));
  // X25519 keys cannot sign at all.
  length = sizeof signature;
  // The length is set again first, since the call takes it by reference and the one before may
  // have changed it.
  EXPECT_FALSE(
      SignForJws(data.data(), data.size(), SharedKey(KeyCaseNamed("X25519")), EVP_sha256(), signature, length));
}

std::string Base64Url(const void* bytes, std::size_t length) {
  // Base64 grows a text by about a third, so twice the length plus 4 leaves ample room even for
  // very short input. The returned count then cuts the string to size.
  std::string text(2 * length + 4, '\0');
  text.resize(static_cast<std::size_t>(NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), text.data(),
                                                              static_cast<int64_t>(text.size()), true, 0)));
  return text;
}

TEST(SignForJwsTest, FlattenedJwsVerifiesInJwcrypto) {
  struct Case {
    const char* key;
    const char* alg;
    const EVP_MD* digest;
  };
  // Ed25519 hashes within the algorithm itself, and OpenSSL wants a null digest for it.
  const Case cases[] = {{"RSA2048", "RS256", EVP_sha256()},
                        {"P256", "ES256", EVP_sha256()},
                        {"P521", "ES512", EVP_sha512()},
                        {"Ed25519", "EdDSA", nullptr}};
  // One line per case: the JWK, a tab, and the flattened JWS.
  std::string input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    EVP_PKEY* key = SharedKey(KeyCaseNamed(c.key));
    std::string jwk;
    ASSERT_TRUE(WriteJwk(key, jwk));
    const std::string header = std::string(R"({"alg":")") + c.alg + R"(","nonce":"n-0"})";
    const std::string payload = R"({"termsOfServiceAgreed":true})";
    const std::string protected_part = Base64Url(header.data(), header.size());
    const std::string payload_part = Base64Url(payload.data(), payload.size());
    // JWS signs the encoded header and payload joined by a dot, not the raw JSON, so the token
    // below must carry these very strings.
    std::string signing_input = protected_part;
    signing_input += '.';
    signing_input += payload_part;
    const std::vector<unsigned char> signature = Sign(signing_input, key, c.digest);
    ASSERT_FALSE(signature.empty());
    input += jwk;
    // The script splits each line at the tab; neither the JWK nor the encoded parts contain one.
    input += '\t';
    input += R"({"protected": ")";
    input += protected_part;
    input += R"(", "payload": ")";
    input += payload_part;
    input += R"(", "signature": ")";
    input += Base64Url(signature.data(), signature.size());
    input += "\"}\n";
  }

  REQUIRE_JWCRYPTO();
  // A failed verification is caught and printed with its error, so it shows up as the differing
  // line of its own case.
  const std::vector<std::string> verdicts = test_support::RunPython(
      "import sys\n"
      "from jwcrypto import jwk, jws\n"
      "for line in open(sys.argv[1]):\n"
      "    key_text, token = line.rstrip('\\n').split('\\t')\n"
      "    signed = jws.JWS()\n"
      "    signed.deserialize(token)\n"
      "    try:\n"
      "        signed.verify(jwk.JWK.from_json(key_text))\n"
      "        print('verified', signed.payload.decode())\n"
      "    except Exception as error:\n"
      "        print('failed', type(error).__name__, error)\n",
      input);
  // The parentheses make this one copy of the line per case. The payload in it shows that the
  // decoded content was right as well.
  const std::vector<std::string> expected(std::size(cases), R"(verified {"termsOfServiceAgreed":true})");
  EXPECT_EQ(verdicts, expected);
}

}  // namespace
}  // namespace vantorel
