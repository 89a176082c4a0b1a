#pragma once
// Key generation by kind, and the key kinds a host's certificate entry names
// by code (1 RSA, 2 EC, 3 X25519, 4 X448).
#include <openssl/obj_mac.h>

#include <string_view>

#include "certificates/keys/key_handles.h"

namespace vantorel {

// A new key of the OpenSSL key type `kind` (EVP_PKEY_RSA, EVP_PKEY_EC,
// EVP_PKEY_X25519, EVP_PKEY_X448, EVP_PKEY_ED25519, EVP_PKEY_ED448).
// `parameter` is the modulus size in bits for RSA and the curve's object
// identifier for EC (NID_X9_62_prime256v1 is P-256); other kinds take none.
// Null when any step fails.
EvpPkey GenerateKey(int kind, int parameter);

// The OpenSSL key type of a key kind code; 0 for a code outside 1 to 4.
int KeyTypeNid(int code);
// "RSA", "EC", "X25519" or "X448" as the settings writer names the code;
// empty for a code outside 1 to 4.
std::string_view KeyTypeName(int code);

}  // namespace vantorel
