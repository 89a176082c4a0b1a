/*
 * Hashes a password by passing its UTF-16 units to ComputeDigest as raw bytes.
 */
#include "foundation/crypto/password_hash.h"

#include <bit>
#include <cstdint>

namespace NSquemot {

static_assert(std::endian::native == std::endian::little,
              "password digests are taken over the UTF-16 units as they lie in memory");

std::size_t PasswordHashSize(DigestType type) { return DigestSize(type); }

bool HashPassword(DigestType type, const char16_t* text, std::size_t count, unsigned char* out) {
  // The limit keeps 2 x count within ptrdiff_t, so it cannot turn into the -1 that means
  // zero-terminated text.
  if (text == nullptr || count > static_cast<std::size_t>(PTRDIFF_MAX) / 2) return false;
  return ComputeDigest(text, static_cast<std::ptrdiff_t>(2 * count), out, type) != 0;
}

}  // namespace NSquemot
