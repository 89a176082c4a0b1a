/*
 * Compares secrets by their SHA-256 digests, so CRYPTO_memcmp runs over 32 bytes whatever the
 * lengths of the texts. ClientSecretPasses digests only the given text, because the registered
 * side is already a digest.
 */
#include "web/oauth/client_secret.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace vantorel {

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  unsigned char digest_a[SHA256_DIGEST_LENGTH];
  unsigned char digest_b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digest_a);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest_b);
  return CRYPTO_memcmp(digest_a, digest_b, SHA256_DIGEST_LENGTH) == 0;
}

bool ClientSecretPasses(const std::optional<SecretDigest>& registered, const std::string* given, bool secret_required) {
  if (!registered) return !secret_required && (given == nullptr || given->empty());
  // Null differs from empty here: an empty text is digested and compared like any other.
  if (given == nullptr) return false;
  const SecretDigest digest = DigestOfSecret(*given);
  return CRYPTO_memcmp(digest.data(), registered->data(), digest.size()) == 0;
}

}  // namespace vantorel
