/*
 * Derives the S256 challenge of a verifier and compares it with the one given. VerifierMatches
 * checks the verifier's form first, so a malformed one is refused before anything is hashed.
 */
#include "web/oauth/pkce.h"

#include <openssl/sha.h>

#include <algorithm>

#include "web/login/login_tokens.h"
#include "web/oauth/client_secret.h"

namespace vantorel {
namespace {

constexpr std::size_t kShortestProofKey = 43;
constexpr std::size_t kLongestProofKey = 128;

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

bool IsProofKeyText(std::string_view text) {
  return text.size() >= kShortestProofKey && text.size() <= kLongestProofKey &&
         std::all_of(text.begin(), text.end(), IsUnreserved);
}

std::string S256Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 digest bytes are 256 bits, which at 6 bits a character take 43 characters without
  // padding. The null split encodes them as one piece.
  return Base64UrlEncode(digest, sizeof digest, nullptr);
}

bool VerifierMatches(std::string_view verifier, std::string_view challenge) {
  return IsProofKeyText(verifier) && EqualInConstantTime(S256Challenge(verifier), challenge);
}

}  // namespace vantorel
