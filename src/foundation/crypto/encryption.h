#pragma once
// Symmetric encryption and decryption of a byte string with an OpenSSL
// cipher, keyed directly or through OpenSSL's password-based key derivation
// (EVP_BytesToKey). Nothing is kept between calls.
#include <openssl/types.h>

#include <cstddef>
#include <memory>

namespace NSquemot {

// `derivation` null: `key` is the raw key and must have the cipher's key
// length; `iv_or_salt`, when given, is the IV and must have the cipher's IV
// length (without one the cipher is initialised without an IV).
// `derivation` set: `key` is the password; `iv_or_salt` is the salt (null for
// none, else at least 8 bytes, of which 8 are used) and the low 8 bits of
// `iv_or_salt_length` are the round count (0 or 1: one round). The form with
// `rounds` below takes the salt's length and the round count apart.
// Ciphers with keys longer than 32 bytes or IVs longer than 16 are refused.
//
// With `no_padding`, EncryptData appends zero bytes up to the next whole block
// (a whole block when the data already ends on one), so the cipher text is
// always (length / block + 1) x block bytes; DecryptData leaves those zero
// bytes in the plain text for the caller to strip.
//
// Both answer true with a new array in `out` and its byte count in
// `out_length`, or false with `out` null: for null or empty data, a wrong key,
// IV or salt length, or any failure of the cipher (a wrong key or damaged
// padding when decrypting).
[[nodiscard]] bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t key_length, const unsigned char* data, std::size_t data_length,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& out_length,
                               const unsigned char* iv_or_salt, std::size_t iv_or_salt_length, bool no_padding);

[[nodiscard]] bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t key_length, const unsigned char* data, std::size_t data_length,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& out_length,
                               const unsigned char* iv_or_salt, std::size_t iv_or_salt_length, bool no_padding);

// As above, but with a derivation the salt's length and the round count are
// separate: `rounds` is the count EVP_BytesToKey runs (0 or 1: one round), so
// an 8-byte salt can go with any count. Without a derivation `rounds` is not
// read.
[[nodiscard]] bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t key_length, const unsigned char* data, std::size_t data_length,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& out_length,
                               const unsigned char* iv_or_salt, std::size_t iv_or_salt_length, unsigned rounds,
                               bool no_padding);

[[nodiscard]] bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                               std::size_t key_length, const unsigned char* data, std::size_t data_length,
                               std::unique_ptr<unsigned char[]>& out, std::size_t& out_length,
                               const unsigned char* iv_or_salt, std::size_t iv_or_salt_length, unsigned rounds,
                               bool no_padding);

}  // namespace NSquemot
