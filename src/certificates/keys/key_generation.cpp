/*
 * Generates keys through an OpenSSL context that is initialised, given its size or curve, and then
 * run, in that order. Separate lookups turn the small key kind codes into OpenSSL types and names.
 */
#include "certificates/keys/key_generation.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "server_core/settings/settings_value_writers.h"

namespace vantorel {

EvpPkey GenerateKey(int kind, int parameter) {
  PkeyContext context(EVP_PKEY_CTX_new_id(kind, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0) return nullptr;
  if (kind == EVP_PKEY_RSA) {
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), parameter) <= 0) return nullptr;
  } else if (kind == EVP_PKEY_EC) {
    if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), parameter) <= 0) return nullptr;
  }
  // Must start as null: EVP_PKEY_keygen then allocates the key, which the returned handle owns.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(context.get(), &key) <= 0) return nullptr;
  return EvpPkey(key);
}

int KeyTypeNid(int code) {
  switch (code) {
    case 1:
      return EVP_PKEY_RSA;
    case 2:
      return EVP_PKEY_EC;
    case 3:
      return EVP_PKEY_X25519;
    case 4:
      return EVP_PKEY_X448;
    default:
      return 0;
  }
}

std::string_view KeyTypeName(int code) {
  // Checked before the cast, so KeyTypeWord sees only codes 1 to 4.
  if (code < 1 || code > 4) return {};
  return KeyTypeWord(static_cast<CertKeyKind>(code));
}

}  // namespace vantorel
