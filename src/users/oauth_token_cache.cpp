#include "users/oauth_token_cache.h"

#include <thread>

namespace vantorel {

OAuthToken::~OAuthToken() = default;

OAuthTokenCache::OAuthTokenCache(UserContext& context) : context_(context), owners_(8) {
  owners_.max_load_factor(1.0F);
}

OAuthTokenCache::~OAuthTokenCache() {
  LockWrite();
  std::unordered_map<std::string, Owner> owners;
  owners.swap(owners_);
  UnlockWrite();
  for (auto& [key, tokens] : owners) {
    for (std::unique_ptr<OAuthToken>& token : tokens) Insert(std::move(token));
  }
  // A request may still hold a token; it is never freed under it.
  while (!Purge(false)) std::this_thread::sleep_for(kTokenReleaseWait);
}

void OAuthTokenCache::Add(const std::string& owner_key, std::unique_ptr<OAuthToken> token) {
  LockWrite();
  owners_[owner_key].push_back(std::move(token));
  UnlockWrite();
}

void OAuthTokenCache::DropOwner(const std::string& owner_key) {
  Owner tokens;
  LockWrite();
  const auto found = owners_.find(owner_key);
  if (found != owners_.end()) {
    tokens.swap(found->second);
    owners_.erase(found);
  }
  UnlockWrite();
  for (std::unique_ptr<OAuthToken>& token : tokens) Insert(std::move(token));
  (void)Purge(false);  // held tokens stay listed until a later purge
}

uint64_t OAuthTokenCache::OwnerCount() {
  LockRead();
  const uint64_t count = owners_.size();
  UnlockRead();
  return count;
}

RedeemedCode OAuthTokenCache::RedeemCode(std::string_view /*profile*/, std::string_view /*code*/,
                                         std::string_view /*redirect_base*/, std::optional<int64_t> /*user_key*/) {
  return {};
}

void OAuthTokenCache::Store(std::string_view /*profile*/, std::string_view /*user_id*/, std::string_view /*session*/,
                            const RedeemedCode& /*code*/) {}

std::optional<SessionLogout> OAuthTokenCache::FindBySession(std::string_view /*session*/) { return std::nullopt; }

}  // namespace vantorel
