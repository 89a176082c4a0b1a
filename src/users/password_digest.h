#pragma once
// Password digests as the users table stores them: one digest of the
// password's UTF-16LE units under the configured kind, kept as 2 x D
// upper-case hexadecimal digits. Stored rows and clients that send digests
// rely on that form; what is added here is how a password is held against a
// stored digest: an empty password never matches, a stored digest of zero
// bytes (a converted empty or missing password) matches nothing, and the
// comparison takes the same time wherever the bytes differ.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "foundation/crypto/digest.h"

namespace vantorel {

// The largest digest a password gets (SHA-512).
inline constexpr std::size_t kMaxPasswordDigest = 64;

struct PasswordDigest {
  std::array<unsigned char, kMaxPasswordDigest> bytes{};
  std::size_t size = 0;

  std::span<const unsigned char> View() const { return {bytes.data(), size}; }
};

// The digest of the password's 2 x length bytes; false for an empty
// password, an unknown kind or a failed digest.
[[nodiscard]] bool DigestPassword(NSquemot::DigestType kind, std::u16string_view password, PasswordDigest& out);
// Whether `password` opens an account whose stored digest is `stored`.
[[nodiscard]] bool PasswordMatches(NSquemot::DigestType kind, std::u16string_view password,
                                   std::span<const unsigned char> stored);
// Whether the computed digest equals the stored one: false for an empty
// digest, a size mismatch and a stored digest of zero bytes; the bytes are
// compared in constant time.
[[nodiscard]] bool DigestMatches(std::span<const unsigned char> computed, std::span<const unsigned char> stored);
// 2 x size upper-case hexadecimal digits, high nibble first.
std::u16string DigestHexText(std::span<const unsigned char> digest);

}  // namespace vantorel
