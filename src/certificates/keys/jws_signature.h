#pragma once
// Signatures in the form JSON Web Signature carries them.
#include <openssl/evp.h>

#include <cstddef>

namespace vantorel {

// Signs `length` bytes of `data` with `key` and `digest` (Ed25519 and Ed448
// keys sign without one) into `signature`, which holds `signature_length`
// bytes; `signature_length` receives the signature's length. An ECDSA
// signature is written as r followed by s, each left-padded to the byte
// length of the curve's order (64, 96 or 132 bytes for P-256, P-384, P-521).
[[nodiscard]] bool SignForJws(const void* data, std::size_t length, EVP_PKEY* key, const EVP_MD* digest,
                              unsigned char* signature, std::size_t& signature_length);

}  // namespace vantorel
