/*
 * Signs data through OpenSSL's one-shot digest-sign call and, for elliptic curve keys, converts
 * the result to the fixed-width form. Other key types sign straight into the caller's buffer.
 * ECDSA signs into a temporary DER buffer first, which is then parsed and rewritten as two padded
 * numbers.
 */
#include "certificates/keys/jws_signature.h"

#include <openssl/ecdsa.h>

#include <vector>

#include "certificates/keys/key_handles.h"

namespace vantorel {

namespace {

// Rewrites the DER form of an ECDSA signature as r||s, each number
// left-padded to `number_length` bytes.
bool DerToJose(const unsigned char* der, std::size_t der_length, std::size_t number_length, unsigned char* out,
               std::size_t& out_length) {
  // On entry out_length is the room in out; it is overwritten only on success.
  if (out_length < 2 * number_length) return false;
  const unsigned char* cursor = der;
  EcdsaSignature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)));
  if (!signature) return false;
  // Both numbers stay owned by signature and must not be freed here.
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  const int width = static_cast<int>(number_length);
  // BN_bn2binpad answers -1 when a number needs more than width bytes; out may then already hold
  // r.
  if (BN_bn2binpad(r, out, width) != width || BN_bn2binpad(s, out + number_length, width) != width) return false;
  out_length = 2 * number_length;
  return true;
}

}  // namespace

bool SignForJws(const void* data, std::size_t length, EVP_PKEY* key, const EVP_MD* digest, unsigned char* signature,
                std::size_t& signature_length) {
  if (key == nullptr || signature == nullptr) return false;
  const int type = EVP_PKEY_get_base_id(key);
  // OpenSSL refuses to initialise these keys with a digest, so the caller's choice is dropped.
  if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) digest = nullptr;
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) <= 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (type != EVP_PKEY_EC) {
    return EVP_DigestSign(context.get(), signature, &signature_length, bytes, length) > 0;
  }
  // The DER form is longer than r||s and may not fit the caller's buffer.
  const int der_room = EVP_PKEY_get_size(key);
  if (der_room <= 0) return false;
  std::vector<unsigned char> der(static_cast<std::size_t>(der_room));
  std::size_t der_length = der.size();
  if (EVP_DigestSign(context.get(), der.data(), &der_length, bytes, length) <= 0) return false;
  // For an EC key this is the bit length of the order: 521 bits give (521 + 7) / 8 = 66 bytes per
  // number, 132 in all.
  const int order_bits = EVP_PKEY_get_bits(key);
  if (order_bits <= 0) return false;
  return DerToJose(der.data(), der_length, (static_cast<std::size_t>(order_bits) + 7) / 8, signature, signature_length);
}

}  // namespace vantorel
