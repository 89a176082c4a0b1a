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

bool ClientSecretPasses(const std::optional<std::string>& registered, const std::string* given, bool secret_required) {
  const bool has_registered = registered.has_value() && !registered->empty();
  if (!has_registered) return !secret_required && (given == nullptr || given->empty());
  return given != nullptr && EqualInConstantTime(*registered, *given);
}

}  // namespace vantorel
