#pragma once
// The SCRAM-SHA-256 verifier PostgreSQL stores for a password (RFC 5802,
// RFC 7677), computed here so that the clear password never travels to the
// server or into its statement log:
//   SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>
// with salt and keys in Base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

inline constexpr uint32_t kScramIterations = 4096;
inline constexpr size_t kScramSaltLength = 16;

// With a fresh salt from the secure random source and the default iteration
// count. False only when the digest library fails.
[[nodiscard]] bool BuildScramVerifier(std::u16string_view password, std::string& verifier);

// With the given salt and iteration count, for a password already in the
// form the client hashes (see PrepareScramPassword).
[[nodiscard]] bool BuildScramVerifier(std::string_view prepared_password, const uint8_t* salt, size_t salt_length,
                                      uint32_t iterations, std::string& verifier);

}  // namespace vantorel
