/*
 * Derives the two keys a server needs to check a SCRAM login and writes them as one line of text.
 * The UTF-16 overload draws the salt, prepares the password and passes both to the UTF-8 overload.
 * That one stretches the password with PBKDF2 and takes both keys from the result by HMAC, hashing
 * the client key once more before it is written.
 */
#include "database/admin/scram_verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "database/admin/sasl_prep.h"
#include "foundation/crypto/random_bytes.h"
#include "foundation/encoding/base64.h"

namespace vantorel {
namespace {

constexpr size_t kKeyLength = SHA256_DIGEST_LENGTH;

// Wipes a key from the stack however the function ends.
struct WipedKey {
  unsigned char bytes[kKeyLength] = {};
  ~WipedKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// The label is hashed without its terminating null; one byte more would give a different key.
// `out` needs room for kKeyLength bytes.
bool Hmac(const unsigned char* key, const char* label, unsigned char* out) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(kKeyLength), reinterpret_cast<const unsigned char*>(label),
              std::char_traits<char>::length(label), out, &length) != nullptr &&
         length == kKeyLength;
}

void AppendBase64(std::string& out, const unsigned char* bytes, size_t length) {
  const size_t start = out.size();
  const int64_t encoded = NSquemot::Base64EncodedLength(static_cast<int64_t>(length), false, 0, 0);
  out.resize(start + static_cast<size_t>(encoded));
  NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), out.data() + start, encoded, false, 0);
}

}  // namespace

bool BuildScramVerifier(std::string_view prepared_password, const uint8_t* salt, size_t salt_length,
                        uint32_t iterations, std::string& verifier) {
  WipedKey salted;
  WipedKey client_key;
  // These two need no WipedKey: both are written into the verifier anyway.
  unsigned char stored_key[kKeyLength];
  unsigned char server_key[kKeyLength];
  if (PKCS5_PBKDF2_HMAC(prepared_password.data(), static_cast<int>(prepared_password.size()), salt,
                        static_cast<int>(salt_length), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(kKeyLength), salted.bytes) != 1 ||
      !Hmac(salted.bytes, "Client Key", client_key.bytes) ||
      SHA256(client_key.bytes, kKeyLength, stored_key) == nullptr || !Hmac(salted.bytes, "Server Key", server_key)) {
    return false;
  }
  // Reached only when each digest step succeeded, so a false answer leaves the caller's string as
  // it was.
  verifier = "SCRAM-SHA-256$";
  verifier += std::to_string(iterations);
  verifier += ':';
  AppendBase64(verifier, salt, salt_length);
  verifier += '$';
  AppendBase64(verifier, stored_key, kKeyLength);
  verifier += ':';
  AppendBase64(verifier, server_key, kKeyLength);
  return true;
}

bool BuildScramVerifier(std::u16string_view password, std::string& verifier) {
  uint8_t salt[kScramSaltLength];
  NSquemot::RandomFill(salt, sizeof salt);
  std::string prepared = PrepareScramPassword(password);
  const bool built = BuildScramVerifier(prepared, salt, sizeof salt, kScramIterations, verifier);
  // Runs after success and failure alike, which is why the answer waits in `built`.
  OPENSSL_cleanse(prepared.data(), prepared.size());
  return built;
}

}  // namespace vantorel
