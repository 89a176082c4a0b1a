#pragma once
// The pending outside logins: each authorization request the login front
// sends to a provider gets a state nonce and a PKCE verifier, remembered
// with its profile, its exact redirect address and the text to return to.
// The provider's callback redeems its code only with a record it names,
// each record once and for at most kLoginStateLifetime seconds.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "users/oauth_sources.h"

namespace vantorel {

inline constexpr int64_t kLoginStateLifetime = 600;
inline constexpr std::size_t kMostLoginStates = 4096;
// Random bytes of a nonce and of a verifier.
inline constexpr std::size_t kLoginStateBytes = 32;

// What an authorization request carries: the state and the S256 challenge.
struct LoginStateStart {
  std::string nonce;
  std::string challenge;
};

struct LoginStateRecord {
  std::string profile;
  std::string redirect_address;
  std::string return_text;
  std::string verifier;
  int64_t created = 0;
};

// The URL-safe Base64 (no padding) of the SHA-256 of the verifier.
std::string PkceChallenge(std::string_view verifier);

class OAuthLoginStates {
 public:
  explicit OAuthLoginStates(const OAuthSources& sources, std::size_t capacity = kMostLoginStates);
  OAuthLoginStates(const OAuthLoginStates&) = delete;
  OAuthLoginStates& operator=(const OAuthLoginStates&) = delete;

  // Remembers a new login; the oldest record goes when the set is full.
  LoginStateStart Begin(std::string_view profile, std::string_view redirect_address, std::string_view return_text);
  // Takes the record of the nonce (it never answers again); nothing when
  // there is none, it is older than its lifetime or of another profile.
  std::optional<LoginStateRecord> Take(std::string_view nonce, std::string_view profile);
  std::size_t Count();

 private:
  std::string RandomText();

  const OAuthSources& sources_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, LoginStateRecord> records_;  // guarded by mutex_
  std::deque<std::string> order_;  // nonces, oldest first (taken ones linger); guarded by mutex_
};

}  // namespace vantorel
