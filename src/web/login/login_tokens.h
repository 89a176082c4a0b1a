#pragma once
// Login tokens: a random token sent to the browser in the HttpOnly cookie
// "rauth" that logs the caller in again in a later session. The map sits
// beside the web sessions and shares their lock words, which it takes
// exclusively for every change (re-entrant for the holder); lookups take the
// read hold and stamp the last use atomically. Tokens unused for the idle
// time are dropped by the periodic pass. One user holds at most the per-user
// limit of live tokens: a new one beyond it revokes that user's oldest.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/sync/lock_words.h"
#include "users/login_token_seams.h"
#include "web/request/http_request.h"

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

class OAuthTokenCache;

// The OAuth grant a login belongs to; the OAuth server's record implements
// it. It keeps the texts of its login tokens and the time of their revocation.
class LoginGrant {
 public:
  LoginGrant() = default;
  LoginGrant(const LoginGrant&) = delete;
  LoginGrant& operator=(const LoginGrant&) = delete;
  virtual void AddLoginToken(const std::string& token) = 0;
  virtual void StampRevocation(int64_t now) = 0;

 protected:
  ~LoginGrant() = default;
};

// Drops every OAuth token the instance holds for a user.
class UserOAuthTokens {
 public:
  UserOAuthTokens() = default;
  UserOAuthTokens(const UserOAuthTokens&) = delete;
  UserOAuthTokens& operator=(const UserOAuthTokens&) = delete;
  virtual void DropUser(const std::string& owner_key) = 0;

 protected:
  ~UserOAuthTokens() = default;
};

// The application context's OAuth token cache, by the user's owner key.
class OAuthCacheUserTokens final : public UserOAuthTokens {
 public:
  explicit OAuthCacheUserTokens(OAuthTokenCache& cache) : cache_(cache) {}
  void DropUser(const std::string& owner_key) override;

 private:
  OAuthTokenCache& cache_;
};

// Who logged in: the bound user and, when impersonating, who really did.
struct LoginIdentity {
  uint64_t user_key = 0;
  std::string owner_key;  // the user's name in the OAuth token cache
  bool impersonating = false;
  uint64_t impersonator_id = 0;
};
LoginIdentity LoginIdentityOf(const NSquemot::RequestContext& identity, uint64_t user_key, std::string owner_key);

inline constexpr std::size_t kLoginTokenLength = 64;
// Default idle time after which an unused token is dropped: 30 days.
inline constexpr int64_t kDefaultLoginTokenIdleSeconds = 30LL * 24 * 3600;
// Default of the live tokens one user may hold (the max_login_tokens setting).
inline constexpr uint32_t kDefaultLoginTokensPerUser = 64;

struct LoginToken {
  std::string token;  // 64 upper-case hexadecimal digits
  LoginIdentity identity;
  int64_t issued = 0;
  uint8_t kind = 0;
  LoginGrant* grant = nullptr;
};

class LoginTokenMap final : public LoginTokenSeams {
 public:
  // `words` belong to the owner (the web sessions); `oauth_tokens` may be
  // null when the instance keeps no OAuth tokens.
  LoginTokenMap(NSquemot::LockWords& words, UserOAuthTokens* oauth_tokens);
  ~LoginTokenMap();
  LoginTokenMap(const LoginTokenMap&) = delete;
  LoginTokenMap& operator=(const LoginTokenMap&) = delete;

  // Issues a fresh token for `identity`; with a grant the grant learns it;
  // with a request the cookies "rauth" (an existing one stays) and "cauth"
  // are set. Answers a copy of the new record.
  LoginToken Issue(uint8_t kind, const LoginIdentity& identity, int64_t now, HttpRequest* request, LoginGrant* grant,
                   bool single);
  // Removes the token; with `drop_oauth_tokens` stamps the revocation into
  // the grant and the record first and drops the user's OAuth tokens. False
  // when the token is unknown.
  bool Revoke(std::string_view token, bool drop_oauth_tokens, int64_t now);
  // Drops the tokens last used (or issued) `idle_seconds` or more before
  // `now`; answers how many.
  std::size_t DropIdle(int64_t now, int64_t idle_seconds);
  std::size_t Count();
  // The live tokens one user may hold; 0 for no limit. Applies from the
  // next issue on.
  void SetPerUserLimit(uint32_t limit) { per_user_limit_.store(limit, std::memory_order_relaxed); }
  // What the tokens take in memory, approximately: records, texts and the
  // indexes over them.
  uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // Walks the tokens under the read hold: `visit` sees each with its last
  // use and answers true to remove it, which happens under the hold upgraded
  // for writing. False when an upgrade failed (another one was pending): the
  // walk stopped there and the token stayed.
  [[nodiscard]] bool Walk(const std::function<bool(const LoginToken& token, int64_t last_used)>& visit);

  [[nodiscard]] bool FindLoginToken(std::string_view token, int64_t now, LoginTokenUse& use) override;
  std::size_t RemoveUserLoginTokens(uint64_t user_key, std::string_view keep) override;
  std::size_t RemoveAllLoginTokens() override;
  // Revoke at the current time.
  bool RevokeLoginToken(std::string_view token, bool drop_oauth_tokens) override;
  // Issue at the current time, without a grant; the user's key is its owner
  // key in the OAuth token cache.
  void IssueLoginToken(uint8_t kind, const NSquemot::RequestContext& identity, uint64_t user_key,
                       SessionRequest* request, bool single) override;

 private:
  struct Record {
    LoginToken data;
    std::atomic<int64_t> last_used{0};
  };
  class WriteHold;
  using TokenIterator = std::unordered_map<std::string, std::unique_ptr<Record>>::iterator;

  // Under the write hold: removes the token from both indexes and the byte
  // count; answers the iterator behind it.
  TokenIterator Erase(TokenIterator token);

  NSquemot::LockWords& words_;
  UserOAuthTokens* oauth_tokens_;
  std::atomic<uint32_t> per_user_limit_{kDefaultLoginTokensPerUser};
  std::atomic<uint64_t> bytes_{0};
  std::unordered_map<std::string, std::unique_ptr<Record>> tokens_;  // guarded by words_
  // Each user's tokens, oldest first; no empty lists.
  std::unordered_map<uint64_t, std::deque<std::string>> by_user_;  // guarded by words_
};

// Base64 with the URL-safe alphabet and no padding. With a split position
// inside the bytes: the bytes before it, "-", and the bytes behind the split
// byte (which is left out), each encoded on its own.
std::string Base64UrlEncode(const void* bytes, std::size_t length, const std::size_t* split);

}  // namespace vantorel
