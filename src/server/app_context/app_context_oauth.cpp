/*
 * Joins the token cache, the profile reads and the client requests to the application context
 * through one object whose only state is a reference to it. Reads and token requests pass this
 * object on to free functions as their first argument, so those can ask it for what they need.
 * HoldBearer goes through the context's token cache, while ServerProfile reads the profile
 * directly. The log of the context serves wherever the caller supplies none of its own.
 */
#include "server/app_context/app_context_oauth.h"

#include <ctime>

#include "server/app_context/app_context.h"
#include "users/login_token_seams.h"
#include "users/user_entry.h"

namespace vantorel {

// Codes outside 1 to 3, not just 0, also give `unset`. The result is a copy, so `unset` need not
// outlive the call.
std::string WebClientCacheText(uint8_t code, std::string_view unset) {
  switch (code) {
    case 1:
      return "false";
    case 2:
      return "true";
    case 3:
      return "all";
    default:
      return std::string(unset);
  }
}

int64_t AppContextOAuth::OAuthNow() const { return static_cast<int64_t>(std::time(nullptr)); }

uint16_t AppContextOAuth::OAuthIdleTimeout() const { return context_.settings().oauthtimeout; }

NSquemot::GeneralLog* AppContextOAuth::OAuthProtocol() const { return &context_.log(); }

bool AppContextOAuth::ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* log) {
  return ReadWebAuthProfile(*this, query, out, log);
}

bool AppContextOAuth::ReadRefreshProfile(std::string_view name, std::string_view svc, WebAuthProfile& out,
                                         NSquemot::GeneralLog* log) {
  // A named local, so that the hold lasts until the read below has returned; the database must not
  // be used after it ends.
  const MainDatabaseHold hold = context_.HoldMainDatabase();
  if (hold.database == nullptr) return false;
  return ReadWebAuthRefreshProfile(*this, *hold.database, name, svc, out, log);
}

bool AppContextOAuth::RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) {
  // Qualified because the plain name would find this member instead of the free function.
  return vantorel::RequestToken(*this, token, request, log);
}

std::optional<std::string> AppContextOAuth::LogoutAddress(std::string_view profile) {
  return ReadWebAuthLogoutAddress(*this, profile, OAuthProtocol());
}

void AppContextOAuth::RevokeLoginToken(std::string_view login_token) {
  LoginTokenSeams* tokens = context_.LoginTokens();
  // A token the web site no longer knows has ended already.
  if (tokens != nullptr) (void)tokens->RevokeLoginToken(login_token, false);
}

ServerDatabasePool* AppContextOAuth::WebAuthDatabasePool() { return context_.MainDatabasePool(); }

std::string AppContextOAuth::WebAuthCertPath() const { return context_.settings().cert_path.value_or(std::string()); }

std::optional<std::u16string> AppContextOAuth::WebAuthLoginService() const {
  const std::optional<std::u16string>& service = context_.settings().authservice;
  // An empty setting counts as unset, so a caller that gets a value can rely on it having text.
  if (!service || service->empty()) return std::nullopt;
  return service;
}

std::string AppContextOAuth::WebClientCacheSetting() const {
  // Code 0 gives "true" here, but an empty text for the OAuth setting below, so the two settings
  // differ only in their unset case.
  return WebClientCacheText(context_.settings().use_webclient_cache, "true");
}

std::string AppContextOAuth::WebClientCacheOAuthSetting() const {
  return WebClientCacheText(context_.settings().use_webclient_cache_oauth, {});
}

std::optional<HeldBearer> AppContextOAuth::HoldBearer(std::string_view profile, std::string_view scope,
                                                      const UserEntry* user, std::string_view target,
                                                      OAuthToken* request_token, NSquemot::GeneralLog* log) {
  BearerQuery query;
  query.request_token = request_token;
  query.profile = profile;
  query.target = target;
  query.scope = scope;
  // Without a user the query keeps its default user and role. The key and role are set together,
  // so a query never pairs one user's key with another's role.
  if (user != nullptr) {
    query.user_id = user->key();
    query.role = user->role();
  }
  return context_.oauth_token_cache().GetBearer(query, log);
}

std::optional<WebAuthProfile> AppContextOAuth::ServerProfile(std::string_view profile, std::string_view target,
                                                             const UserEntry* user, NSquemot::GeneralLog* log) {
  ProfileQuery query;
  query.wanted_kind = 'b';
  query.name = profile;
  query.target = target;
  if (user != nullptr) {
    query.user_id = user->key();
    query.role = user->role();
  }
  WebAuthProfile read;
  // The profile is filled in a local and handed out only after a successful read, so a partly
  // filled one never reaches the caller.
  if (!ReadWebAuthProfile(*this, query, read, log)) return std::nullopt;
  return read;
}

}  // namespace vantorel
