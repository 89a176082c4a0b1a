#pragma once
// Proof keys for code exchange (RFC 7636), method S256 only: the
// authorization request names a challenge, the token request that redeems
// the code brings the verifier whose SHA-256, in URL-safe Base64 without
// padding, is that challenge.
#include <string>
#include <string_view>

namespace vantorel {

// Whether `text` can be a challenge or a verifier: 43 to 128 unreserved
// characters (letters, digits, "-", ".", "_", "~").
bool IsProofKeyText(std::string_view text);
// The S256 challenge of `verifier`: 43 characters.
std::string S256Challenge(std::string_view verifier);
// Whether `verifier` is well formed and its challenge equals `challenge`.
[[nodiscard]] bool VerifierMatches(std::string_view verifier, std::string_view challenge);

}  // namespace vantorel
