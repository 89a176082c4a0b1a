#pragma once
// The OAuth tokens the instance obtained from outside providers, by the owner
// (a user or a client registration) they belong to. Tokens that leave the
// cache while a request still holds them wait on the deferred-release list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/cache/cache_entry.h"
#include "foundation/cache/unsized_abstract_cache.h"

namespace vantorel {

class UserContext;

class OAuthToken : public NSquemot::VeryAbstractCacheEntry {
 public:
  OAuthToken() = default;
  // Frees the profile key, the three token texts and the session-key set.
  ~OAuthToken() override;

  std::string profile_key;
  // The svc text the token was requested for, sent as its scope.
  std::optional<std::string> scope;
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::unordered_set<std::string> session_keys;
  int64_t obtained = 0;  // seconds since 1970 of the last successful request
  // The answered lifetime right after a request, then the absolute expiry
  // once the requester adds the request time.
  int64_t expiry = 0;
};

// A code of an outside provider redeemed for a login: the entry stays locked
// for the caller until the login is finished (Store, or the record goes).
struct RedeemedCode {
  bool redeemed = false;  // an entry came back
  std::string service;    // the service that maps the provider's answer to a user
  std::string answer;     // the provider's answer text, also when nothing came back
  std::string id_token;   // the provider's identity token, for its logout address
};

// The logout address of the outside login a login token belongs to.
struct SessionLogout {
  std::string address;   // the profile's logout address, "[IDT]" unreplaced
  std::string id_token;  // empty when none is known
};

// How long the cache's destructor sleeps between two looks at the
// deferred-release list.
inline constexpr std::chrono::milliseconds kTokenReleaseWait{300};

class OAuthTokenCache : public NSquemot::UnsizedAbstractCache {
 public:
  explicit OAuthTokenCache(UserContext& context);
  OAuthTokenCache(const OAuthTokenCache&) = delete;
  OAuthTokenCache& operator=(const OAuthTokenCache&) = delete;
  // Drops every owner entry, then waits, looking every 300 ms, until the
  // deferred-release list is empty.
  ~OAuthTokenCache() override;

  // Takes the token over for `owner_key`; the write holder who made it
  // releases its hold when done.
  void Add(const std::string& owner_key, std::unique_ptr<OAuthToken> token);
  // Drops every token of the owner: idle ones go at once, held ones wait on
  // the deferred-release list.
  void DropOwner(const std::string& owner_key);
  uint64_t OwnerCount();

  // The outside login. Until the OAuth client exists nothing is redeemed,
  // stored or found.
  // Redeems `code` at the provider of `profile` with the redirect address
  // `redirect_base`; `user_key` names a signed-in user linking an account.
  [[nodiscard]] virtual RedeemedCode RedeemCode(std::string_view profile, std::string_view code,
                                                std::string_view redirect_base, std::optional<int64_t> user_key);
  // Files the redeemed tokens under the profile for the user id `user_id`
  // (its digits as the service wrote them) and the login token `session`.
  virtual void Store(std::string_view profile, std::string_view user_id, std::string_view session,
                     const RedeemedCode& code);
  // The logout address of the outside login the login token `session` made.
  [[nodiscard]] virtual std::optional<SessionLogout> FindBySession(std::string_view session);

  UserContext& context() const { return context_; }

 private:
  using Owner = std::vector<std::unique_ptr<OAuthToken>>;

  UserContext& context_;
  std::unordered_map<std::string, Owner> owners_;  // guarded by the lock words
};

}  // namespace vantorel
