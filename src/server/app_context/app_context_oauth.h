#pragma once
// The application context as the OAuth client sees it: the token cache's
// clock, settings, profile reads, token requests and login-token revokes;
// the profile reads' database pool, sizes and settings; the requests'
// settings, bearers and server-authentication profiles. The context owns
// one and hands it to its token cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"
#include "users/web_auth_profile_read.h"

namespace vantorel {

class AppContext;

// The text of a use_webclient_cache or use_webclient_cache_oauth code as
// the settings store it (0 unset, 1 "false", 2 "true", 3 "all"); an unset
// code gives `unset`.
std::string WebClientCacheText(uint8_t code, std::string_view unset);

class AppContextOAuth final : public OAuthCacheBackend, public WebAuthProfileContext, public OAuthClientHost {
 public:
  explicit AppContextOAuth(AppContext& context) : context_(context) {}

  // OAuthCacheBackend.
  int64_t OAuthNow() const override;
  uint16_t OAuthIdleTimeout() const override;
  NSquemot::GeneralLog* OAuthProtocol() const override;
  [[nodiscard]] bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* log) override;
  // On the instance's main connection, its mutex held only around the read.
  [[nodiscard]] bool ReadRefreshProfile(std::string_view name, std::string_view svc, WebAuthProfile& out,
                                        NSquemot::GeneralLog* log) override;
  [[nodiscard]] bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) override;
  std::optional<std::string> LogoutAddress(std::string_view profile) override;
  // The outside token's cache entries stay: the cache removes them itself.
  void RevokeLoginToken(std::string_view login_token) override;

  // WebAuthProfileContext.
  ServerDatabasePool* WebAuthDatabasePool() override;
  std::string WebAuthCertPath() const override;
  std::optional<std::u16string> WebAuthLoginService() const override;
  NSquemot::GeneralLog* WebAuthProtocol() const override { return OAuthProtocol(); }

  // OAuthClientHost.
  std::string WebClientCacheSetting() const override;
  std::string WebClientCacheOAuthSetting() const override;
  std::string CertPath() const override { return WebAuthCertPath(); }
  NSquemot::GeneralLog* Protocol() const override { return OAuthProtocol(); }
  std::optional<HeldBearer> HoldBearer(std::string_view profile, std::string_view scope, const UserEntry* user,
                                       std::string_view target, OAuthToken* request_token,
                                       NSquemot::GeneralLog* log) override;
  std::optional<WebAuthProfile> ServerProfile(std::string_view profile, std::string_view target, const UserEntry* user,
                                              NSquemot::GeneralLog* log) override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
