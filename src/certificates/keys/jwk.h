#pragma once
// JSON Web Key texts of public keys and their RFC 7638 thumbprints.
#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vantorel {

// Length of a thumbprint: SHA-256 in base64url without padding.
inline constexpr int kJwkThumbprintLength = 43;

// Writes the JWK text of the public part of `key` into `text`: members in
// alphabetical order, `"name": "value"` separated by ", ". On failure `text`
// holds the reason ("Unknown kty (...)." and the like) and false is answered.
[[nodiscard]] bool WriteJwk(const EVP_PKEY* key, std::string& text);
// WriteJwk into a new zero-terminated text that the caller owns, also on
// failure (then holding the reason); `length` receives its length.
[[nodiscard]] bool MakeJwk(const EVP_PKEY* key, std::unique_ptr<char[]>& text, std::size_t& length);

// Writes the RFC 7638 thumbprint of the JWK text `jwk` (`length` bytes, -1
// for a zero-terminated text) into `out` (43 characters, not terminated).
// Answers 43, or 0 when a present member has no quoted value or hashing
// fails.
int JwkThumbprint(char* out, const char* jwk, std::ptrdiff_t length);

}  // namespace vantorel
