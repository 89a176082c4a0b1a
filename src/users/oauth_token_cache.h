#pragma once
// The OAuth tokens the instance obtained from outside providers, by the owner
// (a user or a client registration) they belong to. Tokens that leave the
// cache while a request still holds them wait on the deferred-release list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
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
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::unordered_set<std::string> session_keys;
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

  UserContext& context() const { return context_; }

 private:
  using Owner = std::vector<std::unique_ptr<OAuthToken>>;

  UserContext& context_;
  std::unordered_map<std::string, Owner> owners_;  // guarded by the lock words
};

}  // namespace vantorel
