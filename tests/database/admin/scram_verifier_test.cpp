// The SCRAM-SHA-256 verifier, checked against the exchange published in
// RFC 7677: a verifier is right when the server keys it holds produce that
// exchange's server signature and accept its client proof.
#include "database/admin/scram_verifier.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "database/admin/sasl_prep.h"
#include "foundation/encoding/base64.h"

namespace vantorel {
namespace {

// Base64 never decodes to more bytes than it has characters, so a buffer of the text's length is
// large enough and is then cut to the count the decoder returns. The 24-character salt used below
// shrinks to 16 bytes this way.
std::vector<unsigned char> Decode(const std::string& text) {
  std::vector<unsigned char> bytes(text.size());
  const int64_t n = NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), bytes.data(),
                                           static_cast<int64_t>(bytes.size()), false);
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

// HMAC with SHA-256 writes exactly 32 bytes, so the output is sized beforehand and the reported
// length is not consulted.
std::vector<unsigned char> Hmac(const std::vector<unsigned char>& key, const std::string& message) {
  std::vector<unsigned char> out(SHA256_DIGEST_LENGTH);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

struct Verifier {
  std::string iterations, salt, stored_key, server_key;
};

// Splits "SCRAM-SHA-256$<iter>:<salt>$<StoredKey>:<ServerKey>".
Verifier Split(const std::string& text) {
  const std::string prefix = "SCRAM-SHA-256$";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // Each search starts at the separator found before it, so the colon inside `<iter>:<salt>` is
  // not taken for the one between the two keys. Base64 uses neither `:` nor `$`.
  const size_t colon1 = text.find(':', prefix.size());
  const size_t dollar = text.find('$', colon1);
  const size_t colon2 = text.find(':', dollar);
  // A search that starts at npos finds nothing, so a separator missing earlier also shows up here.
  // EXPECT is used because ASSERT returns without a value, which a function returning a Verifier
  // cannot do.
  EXPECT_NE(colon2, std::string::npos) << text;
  return {text.substr(prefix.size(), colon1 - prefix.size()), text.substr(colon1 + 1, dollar - colon1 - 1),
          text.substr(dollar + 1, colon2 - dollar - 1), text.substr(colon2 + 1)};
}

TEST(ScramVerifier, MatchesThePublishedExchange) {
  const std::vector<unsigned char> salt = Decode("W22ZaJ0SNY7soEsUEjb6gQ==");
  std::string text;
  ASSERT_TRUE(BuildScramVerifier("pencil", salt.data(), salt.size(), 4096, text));
  const Verifier v = Split(text);
  EXPECT_EQ(v.iterations, "4096");
  EXPECT_EQ(v.salt, "W22ZaJ0SNY7soEsUEjb6gQ==");

  // The signed text joins the client's first message, the server's first message and the client's
  // final message without its proof, separated by commas. Its salt and iteration count must equal
  // those given to BuildScramVerifier above.
  const std::string auth_message =
      "n=user,r=rOprNGfwEbeRWgbNEkqO,"
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  EXPECT_EQ(Hmac(Decode(v.server_key), auth_message), Decode("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));

  // The client key is the proof with the client signature taken out; its
  // hash must be the stored key.
  const std::vector<unsigned char> stored_key = Decode(v.stored_key);
  std::vector<unsigned char> client_key = Decode("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  const std::vector<unsigned char> signature = Hmac(stored_key, auth_message);
  ASSERT_EQ(client_key.size(), signature.size());
  // The proof is the client key XORed with the client signature, so a second XOR with the same
  // signature gives the key back.
  for (size_t i = 0; i < client_key.size(); ++i) client_key[i] ^= signature[i];
  std::vector<unsigned char> hashed(SHA256_DIGEST_LENGTH);
  SHA256(client_key.data(), client_key.size(), hashed.data());
  EXPECT_EQ(hashed, stored_key);
}

TEST(ScramVerifier, EachVerifierHasItsOwnSalt) {
  std::string first;
  std::string second;
  // This overload takes no salt. Were the salt fixed, equal passwords would give equal stored keys
  // and the comparisons below would fail.
  ASSERT_TRUE(BuildScramVerifier(u"same password", first));
  ASSERT_TRUE(BuildScramVerifier(u"same password", second));
  const Verifier a = Split(first);
  const Verifier b = Split(second);
  EXPECT_EQ(a.iterations, "4096");
  EXPECT_EQ(Decode(a.salt).size(), kScramSaltLength);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.stored_key, b.stored_key);
  EXPECT_EQ(first.find("same password"), std::string::npos);
}

TEST(ScramVerifier, PasswordsArePreparedAsTheClientPreparesThem) {
  struct Case {
    const char* name;
    std::u16string password;
    std::string prepared;
  };
  // The tab is a control character that SASLprep prohibits, yet a password of ASCII alone passes
  // unchanged. The fullwidth letters become plain ones and the combining accent joins its letter,
  // giving C3 A1. The last two rows fail preparation and come back as the plain UTF-8 of the
  // input.
  const Case cases[] = {
      {"ASCII stays as it is, controls included", u"Pa ss\tword", "Pa ss\tword"},
      {"a non-ASCII space becomes a blank", u"p\u00A0\u00E1", "p \xC3\xA1"},
      {"a soft hyphen disappears", u"\u017Elu\u00ADt\u00FD", "\xC5\xBElut\xC3\xBD"},
      {"compatibility forms are composed", u"\uFF50\uFF41\u0301ss", "p\xC3\xA1ss"},
      {"a prohibited character keeps the raw bytes", u"p\u00E1\uE000", "p\xC3\xA1\xEE\x80\x80"},
      {"mixed directions keep the raw bytes", u"a\u05D0", "a\xD7\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrepareScramPassword(c.password), c.prepared);
  }
}

}  // namespace
}  // namespace vantorel
