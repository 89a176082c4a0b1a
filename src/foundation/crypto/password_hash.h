#pragma once
// The digest of a user's password under the configured digest kind: one
// digest over the UTF-16 text's little-endian bytes. Stored rows depend on
// this exact form; comparisons of the results are the caller's and must be
// constant-time.
#include <cstddef>

#include "foundation/crypto/digest.h"

namespace NSquemot {

// Size of a password digest of `type`: 8, 4 or the OpenSSL digest size.
std::size_t PasswordHashSize(DigestType type);

// Digest of the text's 2 x count bytes into `out` (PasswordHashSize bytes).
// True when a digest was produced; an empty text produces none.
[[nodiscard]] bool HashPassword(DigestType type, const char16_t* text, std::size_t count, unsigned char* out);

}  // namespace NSquemot
