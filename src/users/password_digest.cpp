/*
 * Turns a password into a digest, compares it with a stored one and spells digests as hexadecimal
 * text; PasswordMatches chains the first two, so a password that cannot be digested matches
 * nothing.
 */
#include "users/password_digest.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "foundation/crypto/password_hash.h"

namespace vantorel {

bool DigestPassword(NSquemot::DigestType kind, std::u16string_view password, PasswordDigest& out) {
  // Cleared first, so that View is empty after each failure below.
  out.size = 0;
  const std::size_t size = NSquemot::PasswordHashSize(kind);
  if (password.empty() || size == 0 || size > kMaxPasswordDigest) return false;
  // The size check above has to come first, because HashPassword writes into the fixed 64-byte
  // array.
  if (!NSquemot::HashPassword(kind, password.data(), password.size(), out.bytes.data())) return false;
  out.size = size;
  return true;
}

bool DigestMatches(std::span<const unsigned char> computed, std::span<const unsigned char> stored) {
  if (computed.empty() || computed.size() != stored.size()) return false;
  if (std::all_of(stored.begin(), stored.end(), [](unsigned char byte) { return byte == 0; })) return false;
  return CRYPTO_memcmp(computed.data(), stored.data(), computed.size()) == 0;
}

bool PasswordMatches(NSquemot::DigestType kind, std::u16string_view password, std::span<const unsigned char> stored) {
  PasswordDigest digest;
  return DigestPassword(kind, password, digest) && DigestMatches(digest.View(), stored);
}

std::u16string DigestHexText(std::span<const unsigned char> digest) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    // Byte 0xA7 gives A and then 7.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace vantorel
