// The token endpoint: a client exchanges an authorization code, a refresh
// token or its own credentials for an access token.
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/server_database.h"
#include "foundation/identity/request_context.h"
#include "foundation/net/socket.h"
#include "users/oauth_client_load.h"
#include "users/oauth_issued_token.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/login/limited_checks.h"
#include "web/oauth/basic_client.h"
#include "web/oauth/client_secret.h"
#include "web/oauth/json_answer.h"
#include "web/oauth/oauth_endpoints.h"
#include "web/oauth/oauth_error_codes.h"
#include "web/oauth/pkce.h"
#include "web/oauth/token_answer.h"
#include "web/oauth/token_body.h"
#include "web/oauth/user_info_template.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// What the request gets: a JSON body with its status, or a refusal unrun.
struct TokenOutcome {
  int status = 400;
  std::string body;
  int64_t retry_after = 0;  // not 0: 429, the secret check is refused
};

// The bound user's roles, held for the scope rules.
class UserRoles {
 public:
  explicit UserRoles(const UserEntry& user)
      : additional_(user.additional_roles.begin(), user.additional_roles.end()), held_{user.role(), additional_} {}
  const HeldRoles& held() const { return held_; }

 private:
  std::vector<uint16_t> additional_;
  HeldRoles held_;
};

// One token request, from its parameters to its answer.
class TokenRequest {
 public:
  TokenRequest(WebServer& site, HttpRequest& request, uint32_t peer)
      : site_(site), request_(request), peer_(peer), identity_(nullptr) {}

  TokenOutcome Run();

 private:
  // Client id and secret from the body, else from the Basic credentials.
  [[nodiscard]] bool ReadClient();
  TokenOutcome Error(std::string_view code) const { return {400, TokenErrorJson(code), 0}; }
  // The code of a failure that has none of its own: without a redirect
  // address in the request it is reported as a bad request.
  TokenOutcome Failed() const {
    return Error(body_.redirect_uri ? oauth_error::kInvalidGrant : oauth_error::kInvalidRequest);
  }
  // The registrations could not be read (the database is away): the client
  // may try again, its credentials are not at fault.
  TokenOutcome Unavailable() const { return {503, TokenErrorJson(oauth_error::kTemporarilyUnavailable), 0}; }
  // Binds the temporary identity to `key`; the bound user, or null.
  const UserEntry* Bind(int64_t key);
  // Loads the registration of the request's client (for `user`, or as a
  // service client); null when there is none or it cannot be read (then
  // database_failed_ is set).
  std::unique_ptr<OAuthGrant> LoadClient(std::optional<int64_t> user);
  // Narrows the scopes to the request's, or, without a request, clears them
  // unless the registration keeps them; false: an asked scope is not
  // registered.
  [[nodiscard]] bool ApplyScope(OAuthGrant& grant) const;
  // The secret check, counted by the failed-login limiter.
  [[nodiscard]] bool SecretPasses(const std::optional<SecretDigest>& registered, bool required);
  // Files a new token for `user_id` from `grant`; the token answer.
  TokenOutcome Issue(const OAuthGrant& grant, int64_t user_id, const UserEntry& user);

  TokenOutcome RedeemCode();
  TokenOutcome ClientCredentials();
  TokenOutcome Refresh();

  WebServer& site_;
  HttpRequest& request_;
  uint32_t peer_;
  TokenBody body_;
  std::string client_id_;
  std::optional<std::string> secret_;
  UserManager* users_ = nullptr;
  OAuthClientContext* clients_ = nullptr;
  bool database_failed_ = false;
  // The identity the client acts for: without a user cache of its own.
  NSquemot::RequestContext identity_;
};

bool TokenRequest::ReadClient() {
  std::string basic_id;
  std::string basic_secret;
  bool basic_has_secret = false;
  BasicClient basic = BasicClient::kNone;
  if ((!body_.client_id && !body_.username) || (!body_.client_secret && !body_.password)) {
    basic = ReadBasicClient(request_.Header("authorization"), basic_id, basic_secret, basic_has_secret);
    if (basic == BasicClient::kInvalid) return false;
  }
  if (body_.client_id || body_.username) {
    client_id_ = body_.client_id ? *body_.client_id : *body_.username;
  } else if (basic == BasicClient::kRead) {
    client_id_ = std::move(basic_id);
  } else {
    return false;
  }
  if (body_.client_secret || body_.password) {
    secret_ = body_.client_secret ? *body_.client_secret : *body_.password;
  } else if (basic_has_secret) {
    secret_ = std::move(basic_secret);
  }
  return secret_.has_value();
}

const UserEntry* TokenRequest::Bind(int64_t key) {
  if (!users_->BindUser(identity_, key)) return nullptr;
  return dynamic_cast<const UserEntry*>(identity_.user_entry);
}

std::unique_ptr<OAuthGrant> TokenRequest::LoadClient(std::optional<int64_t> user) {
  std::unique_ptr<ServerDatabase> holder;
  std::unique_ptr<OAuthGrant> grant;
  if (!LoadOAuthClient(*clients_, site_.host().Log(), holder, client_id_, grant, user)) {
    database_failed_ = true;
    return nullptr;
  }
  return grant;
}

bool TokenRequest::ApplyScope(OAuthGrant& grant) const {
  if (body_.scope) return grant.RestrictScopes(*body_.scope);
  if (!grant.default_all_scopes) grant.ClearScopes();
  return true;
}

bool TokenRequest::SecretPasses(const std::optional<SecretDigest>& registered, bool required) {
  if (ClientSecretPasses(registered, secret_ ? &*secret_ : nullptr, required)) {
    site_.login_limiter().RecordSuccess(client_id_);
    return true;
  }
  CountFailedCheck(site_, client_id_, peer_, site_.Now());
  return false;
}

TokenOutcome TokenRequest::Issue(const OAuthGrant& grant, int64_t user_id, const UserEntry& user) {
  std::string user_info;
  if (grant.additional_data && !grant.additional_data->empty()) {
    user_info = FillUserInfoTemplate(*grant.additional_data, user);
  }
  auto token = std::make_unique<OAuthIssuedToken>(grant, user_id, clients_->oauth_sources());
  // Written before the maps take the token over: once filed, another
  // thread may take it out. Filing draws new texts only when the drawn ones
  // are filed already, which at 16 random bytes or more does not happen.
  std::string json = TokenJson(*token, user_info);
  if (!users_->oauth().IssueToken(token)) return Failed();
  return {200, std::move(json), 0};
}

TokenOutcome TokenRequest::RedeemCode() {
  if (!body_.code) return Error(oauth_error::kInvalidRequest);
  // The client is checked before the code is taken: a caller that knows a
  // code but not its client's secret cannot use it up.
  std::string code_client;
  std::optional<SecretDigest> code_secret;
  if (!users_->oauth().PeekGrantClient(*body_.code, code_client, code_secret) || code_client != client_id_) {
    return Failed();
  }
  if (!SecretPasses(code_secret, false)) return Failed();
  const std::unique_ptr<OAuthGrant> grant = users_->oauth().TakeGrant(*body_.code);
  if (!grant || grant->client_id != client_id_) return Failed();
  const UserEntry* user = Bind(grant->user_id);
  if (user == nullptr) return Failed();
  if (body_.scope && !grant->RestrictScopes(*body_.scope)) return Error(oauth_error::kInvalidScope);
  const std::optional<std::string>& given = body_.redirect_uri;
  if (grant->check_redirect && (!given || grant->redirect_uri != given)) return Failed();
  if (grant->given_redirect_uri && grant->given_redirect_uri != given) return Failed();
  if (grant->code_challenge) {
    if (!body_.code_verifier || !VerifierMatches(*body_.code_verifier, *grant->code_challenge)) return Failed();
  } else if (body_.code_verifier) {
    return Failed();
  }
  return Issue(*grant, grant->user_id, *user);
}

TokenOutcome TokenRequest::ClientCredentials() {
  const std::unique_ptr<OAuthGrant> grant = LoadClient(std::nullopt);
  if (database_failed_) return Unavailable();
  if (!grant || grant->no_service_user) return Failed();
  const UserEntry* user = Bind(grant->service_user_id);
  if (user == nullptr) return Failed();
  const UserRoles roles(*user);
  grant->ExpandAllRoles(roles.held());
  if (!ApplyScope(*grant)) return Error(oauth_error::kInvalidScope);
  grant->DropUnheldRoles(roles.held());
  // The client speaks for its service user: only with a secret.
  if (!SecretPasses(grant->client_secret_digest, true)) return Failed();
  return Issue(*grant, grant->service_user_id, *user);
}

TokenOutcome TokenRequest::Refresh() {
  if (!body_.refresh_token) return Error(oauth_error::kInvalidRequest);
  // Taken out of the maps: a refresh token that fails any check is gone.
  std::unique_ptr<OAuthIssuedToken> token = users_->oauth().TakeRefreshToken(*body_.refresh_token);
  if (!token || !token->FromRegistration()) return Failed();
  const bool user_bound = token->UserBound();
  const std::unique_ptr<OAuthGrant> grant =
      LoadClient(user_bound ? std::optional<int64_t>(token->UserId()) : std::nullopt);
  if (database_failed_) {
    // Nothing was checked: the refresh token goes back, usable once the
    // database returns.
    (void)users_->oauth().IssueToken(token);
    return Unavailable();
  }
  if (!grant || (!user_bound && grant->no_service_user)) return Failed();
  const UserEntry* user = Bind(user_bound ? token->UserId() : grant->service_user_id);
  if (user == nullptr || token->RegistrationKey() != grant->registration_key) return Failed();
  // A service client's token was had with its secret and is renewed only
  // with it.
  if (!SecretPasses(grant->client_secret_digest, !user_bound)) return Failed();
  const UserRoles roles(*user);
  grant->ExpandAllRoles(roles.held());
  if (!ApplyScope(*grant)) return Error(oauth_error::kInvalidScope);
  grant->DropUnheldRoles(roles.held());
  if (!token->ScopesWithin(grant->scopes)) return Failed();
  token->Regenerate();
  std::string json = TokenJson(*token, {});
  if (!users_->oauth().IssueToken(token)) return Failed();
  return {200, std::move(json), 0};
}

TokenOutcome TokenRequest::Run() {
  const std::string_view raw =
      request_.body != nullptr && request_.content_length > 0
          ? std::string_view(request_.body.get(), static_cast<std::size_t>(request_.content_length))
          : std::string_view();
  if (!ReadTokenBody(raw, body_)) return Error(oauth_error::kInvalidRequest);
  if (!body_.grant_type) return Error(oauth_error::kUnsupportedGrantType);
  if (!ReadClient() || client_id_.empty()) return Error(oauth_error::kInvalidRequest);
  users_ = site_.host().Users();
  clients_ = site_.host().OAuthClients();
  if (users_ == nullptr || clients_ == nullptr) return Failed();
  // Refused before anything is taken: a code or refresh token stays usable.
  if (const int64_t wait = site_.login_limiter().RefusedFor(client_id_, peer_, site_.Now()); wait > 0) {
    return {429, {}, wait};
  }
  // Grant types are matched whole.
  const std::string_view type = *body_.grant_type;
  if (type == "refresh_token") return Refresh();
  if (type == "authorization_code") return RedeemCode();
  if (type == "client_credentials" || type == "password") return ClientCredentials();
  return Error(oauth_error::kUnsupportedGrantType);
}

// The caller's IPv4 address in network order; 0 when the socket knows none.
uint32_t PeerAddress(const ResponseOutput& output) {
  const auto* socket = dynamic_cast<const NSquemot::Socket*>(&output.socket());
  return socket != nullptr ? socket->PeerAddress().sin_addr.s_addr : 0;
}

}  // namespace

bool AnswerTokenEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive) {
  TokenOutcome outcome = TokenRequest(site, request, PeerAddress(output)).Run();
  if (outcome.retry_after > 0) return PutTooManyRequests(site, output, request, keep_alive, outcome.retry_after);
  return PutJsonAnswer(site, output, request, keep_alive, outcome.status, std::move(outcome.body));
}

}  // namespace vantorel
