#pragma once
// A scripted backend for the OAuth client token cache: a settable clock,
// profiles by name, a token endpoint that counts its requests and answers as
// told, and a record of the login tokens the cache revoked. Thread-safe, so
// the concurrency tests share one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace vantorel::test_support {

class ScriptedOAuthCacheBackend final : public OAuthCacheBackend {
 public:
  ~ScriptedOAuthCacheBackend() = default;

  int64_t OAuthNow() const override { return now.load(); }
  uint16_t OAuthIdleTimeout() const override { return idle_timeout; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }

  bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* /*log*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = profiles.find(std::string(query.name));
    if (found == profiles.end()) return false;
    out = found->second;
    return true;
  }
  bool ReadRefreshProfile(std::string_view name, std::string_view /*svc*/, WebAuthProfile& out,
                          NSquemot::GeneralLog* /*log*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = profiles.find(std::string(name));
    if (found == profiles.end()) return false;
    out = found->second;
    return true;
  }
  bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* /*log*/) override {
    const int number = requests.fetch_add(1) + 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(std::string(1, request.kind) + (request.refresh ? " refresh " : " ") +
                       std::string(request.code_or_refresh) + " scope " + token.scope.value_or("-"));
    }
    if (request_delay.count() > 0) std::this_thread::sleep_for(request_delay);
    if (!succeed.load()) return false;
    token.access_token = "token-" + std::to_string(number);
    token.refresh_token = hand_out_refresh ? "refresh-" + std::to_string(number) : "";
    token.expiry = lifetime;
    return true;
  }
  std::optional<std::string> LogoutAddress(std::string_view profile) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = profiles.find(std::string(profile));
    if (found == profiles.end()) return std::nullopt;
    return found->second.logout_address;
  }
  void RevokeLoginToken(std::string_view login_token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    revoked_.emplace_back(login_token);
  }

  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  std::vector<std::string> Revoked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return revoked_;
  }

  std::atomic<int64_t> now{1'000'000};
  uint16_t idle_timeout = 0;
  std::map<std::string, WebAuthProfile> profiles;  // set before the threads start
  std::atomic<int> requests{0};
  std::atomic<bool> succeed{true};
  bool hand_out_refresh = true;
  int64_t lifetime = 3600;
  std::chrono::milliseconds request_delay{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;    // guarded by mutex_
  std::vector<std::string> revoked_;  // guarded by mutex_
};

inline WebAuthProfile CacheTestProfile(char kind, std::string logout = {}) {
  WebAuthProfile profile;
  profile.kind = kind;
  profile.token_endpoint = "https://id.example/token";
  profile.client_id = "app";
  profile.source_address = "127.0.0.9";
  if (!logout.empty()) profile.logout_address = std::move(logout);
  return profile;
}

class CacheTestUserContext final : public UserContext {};

}  // namespace vantorel::test_support
