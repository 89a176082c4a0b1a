#pragma once
// Symmetric encryption and decryption of a byte string with an OpenSSL
// cipher, keyed directly or through OpenSSL's password-based key derivation
// (EVP_BytesToKey). Nothing is kept between calls.
#include <openssl/types.h>

#include <cstddef>
#include <memory>

namespace NSquemot {

// `derivation` null: `key` is the raw key and must have the cipher's key
// length; `ivOrSalt`, when given, is the IV and must have the cipher's IV
// length (without one the cipher is initialised without an IV).
// `derivation` set: `key` is the password; `ivOrSalt` is the salt (null for
// none, else at least 8 bytes, of which 8 are used) and the low 8 bits of
// `ivOrSaltLength` are the round count (0 or 1: one round).
// Ciphers with keys longer than 32 bytes or IVs longer than 16 are refused.
//
// With `noPadding`, EncryptData appends zero bytes up to the next whole block
// (a whole block when the data already ends on one), so the cipher text is
// always (length / block + 1) x block bytes; DecryptData leaves those zero
// bytes in the plain text for the caller to strip.
//
// Both answer true with a new array in `out` and its byte count in
// `outLength`, or false with `out` null: for null or empty data, a wrong key,
// IV or salt length, or any failure of the cipher (a wrong key or damaged
// padding when decrypting).
[[nodiscard]] bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t keyLength, const unsigned char* data, std::size_t dataLength,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& outLength,
                               const unsigned char* ivOrSalt, std::size_t ivOrSaltLength, bool noPadding);

[[nodiscard]] bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t keyLength, const unsigned char* data, std::size_t dataLength,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& outLength,
                               const unsigned char* ivOrSalt, std::size_t ivOrSaltLength, bool noPadding);

}  // namespace NSquemot
