#pragma once
// The tokens the server's own token endpoint issued, by access text and by
// refresh text, and the grants waiting for their authorization code. The
// user manager owns one and the endpoints, the bearer check and the service
// loop's expiry pass work on it from many threads.
//
// The token maps are guarded by reader/writer lock words: the bearer check
// reads, changes take the write lock with writer preference, and the expiry
// pass takes it only when it is free at once. The pending grants are guarded
// by a spin lock, which the expiry pass tries once. Every token in the
// refresh map is also in the access map; a token leaves both together.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"
#include "foundation/sync/basic_lock.h"
#include "foundation/sync/lock_words.h"
#include "users/oauth_grant.h"
#include "users/oauth_issued_token.h"
#include "users/oauth_sources.h"

namespace NSquemot {
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

// Random bytes behind an authorization code: 64 URL-safe Base64 characters.
inline constexpr std::size_t kAuthorizationCodeBytes = 48;

// What an accepted bearer token binds.
struct BearerGrant {
  int64_t user_id = 0;
  bool external = false;
};

class OAuthTokenMaps {
 public:
  explicit OAuthTokenMaps(const OAuthSources& sources = OAuthSources::System());
  OAuthTokenMaps(const OAuthTokenMaps&) = delete;
  OAuthTokenMaps& operator=(const OAuthTokenMaps&) = delete;
  ~OAuthTokenMaps() { Clear(); }
  // Frees every pending grant under the grant lock, then every issued token
  // under the token write lock.
  void Clear();

  // Files the token under its access text (and refresh text). A text that
  // is filed already is drawn again; an external token, whose text cannot
  // change, is refused instead and stays with the caller. True: the maps
  // own the token and `token` is empty.
  [[nodiscard]] bool IssueToken(std::unique_ptr<OAuthIssuedToken>& token);
  // The token filed under the refresh text, taken out of both maps (the
  // caller owns it), or null.
  std::unique_ptr<OAuthIssuedToken> TakeRefreshToken(std::string_view refresh_text);
  // Under a read hold: the token filed under the access text, when its
  // scopes grant roles to `context` (OAuthIssuedToken::GrantRoles).
  std::optional<BearerGrant> GrantBearer(std::string_view access_text, NSquemot::RequestContext& context);
  // Drops every token issued to the user except the one filed under `keep`
  // (empty: all), from both maps, under the write lock with writer
  // preference; answers how many went.
  std::size_t RemoveUserTokens(int64_t user_id, std::string_view keep);

  // Files the grant under a fresh code (drawn again while it is taken, all
  // under the grant lock) and answers the code.
  std::string FileGrant(std::unique_ptr<OAuthGrant> grant);
  // The grant filed under the code, taken out of the map, or null. A grant
  // older than its life is deleted instead, so that a code cannot outlive it
  // while the expiry pass skips a busy lock.
  std::unique_ptr<OAuthGrant> TakeGrant(std::string_view code);
  // Copies the client id and secret digest of the grant filed under the
  // code, leaving it filed, so that a client is checked before the code is
  // used up. False when no grant is filed under it.
  [[nodiscard]] bool PeekGrantClient(std::string_view code, std::string& client_id,
                                     std::optional<SecretDigest>& client_secret_digest);

  // Drops the tokens whose created + lifetime lies before now, then the
  // grants older than their life; a half whose lock is busy is left to the
  // next pass.
  void ExpireTokens();

  // The locks, for holders that must keep the maps still over a sequence
  // of calls (and for tests of the busy paths).
  NSquemot::LockWords& token_lock() { return token_lock_; }
  NSquemot::BasicLock& grant_lock() { return grant_lock_; }

 private:
  using AccessMap =
      std::unordered_map<std::string_view, std::unique_ptr<OAuthIssuedToken>, NSquemot::Crc64KeyHash, std::equal_to<>>;
  using RefreshMap = std::unordered_map<std::string_view, OAuthIssuedToken*, NSquemot::Crc64KeyHash, std::equal_to<>>;
  using GrantMap =
      std::unordered_map<std::string, std::unique_ptr<OAuthGrant>, NSquemot::Crc64KeyHash, std::equal_to<>>;

  // Only its constructor is public otherwise.
  struct TokenLock : NSquemot::LockWords {};

  const OAuthSources& sources_;
  AccessMap by_access_;    // keys view the tokens' own texts; guarded by token_lock_
  RefreshMap by_refresh_;  // the same tokens; guarded by token_lock_
  GrantMap grants_;        // guarded by grant_lock_
  TokenLock token_lock_;
  NSquemot::BasicLock grant_lock_;
};

}  // namespace vantorel
