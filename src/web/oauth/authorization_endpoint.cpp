// The authorization endpoint: a logged-in user's browser grants a
// registered client a code, which goes back to the client's redirect
// address.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/server_database.h"
#include "users/oauth_client_load.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/oauth/oauth_endpoints.h"
#include "web/oauth/oauth_error_codes.h"
#include "web/oauth/pkce.h"
#include "web/oauth/redirect_address.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// The decoded query parameter `name`, which may hold any byte.
std::optional<std::string_view> Parameter(const HttpRequest& request, std::string_view name) {
  const auto found = request.parameters.find(name);
  if (found == request.parameters.end()) return std::nullopt;
  return found->second;
}

// The error of the redirect address the request names, if any: with the
// registration's flag it must be the registered address byte for byte;
// without it, it must stay at the registered address's origin, so that the
// code it is bound to belongs to the client.
std::string_view RedirectError(const OAuthGrant& grant, const std::optional<std::string_view>& given) {
  if (grant.check_redirect)
    return given && *given == *grant.redirect_uri ? std::string_view() : oauth_error::kInvalidRequest;
  if (given && !SameOrigin(*given, *grant.redirect_uri)) return oauth_error::kInvalidRequest;
  return {};
}

// The error of the proof key the request names, if any: a challenge binds
// the code only with the method S256.
std::string_view ChallengeError(const std::optional<std::string_view>& challenge,
                                const std::optional<std::string_view>& method) {
  if (!challenge) return {};
  return method && *method == "S256" && IsProofKeyText(*challenge) ? std::string_view() : oauth_error::kInvalidRequest;
}

// The Location of the answer, or empty for a bare 400.
std::string Decide(WebServer& site, HttpRequest& request, NSquemot::RequestContext& identity) {
  if (!request.ParseQuery()) return {};
  const std::optional<std::string_view> response_type = Parameter(request, "response_type");
  const std::optional<std::string_view> client_id = Parameter(request, "client_id");
  if (!response_type || *response_type != "code" || !client_id) return {};
  UserManager* users = site.host().Users();
  OAuthClientContext* clients = site.host().OAuthClients();
  const auto* user = dynamic_cast<const UserEntry*>(identity.user_entry);
  if (users == nullptr || clients == nullptr || user == nullptr) return {};
  std::unique_ptr<ServerDatabase> holder;
  std::unique_ptr<OAuthGrant> grant;
  if (!LoadOAuthClient(*clients, site.host().Log(), holder, *client_id, grant, user->key()) || !grant) return {};
  // Without an address there is nowhere to send the code or the error.
  if (!grant->redirect_uri) return {};
  const std::vector<uint16_t> additional(user->additional_roles.begin(), user->additional_roles.end());
  const HeldRoles held{user->role(), additional};
  grant->ExpandAllRoles(held);

  const std::optional<std::string_view> redirect_uri = Parameter(request, "redirect_uri");
  const std::optional<std::string_view> challenge = Parameter(request, "code_challenge");
  std::string_view error = RedirectError(*grant, redirect_uri);
  if (error.empty()) error = ChallengeError(challenge, Parameter(request, "code_challenge_method"));
  if (error.empty()) {
    if (const std::optional<std::string_view> scope = Parameter(request, "scope")) {
      if (!grant->RestrictScopes(*scope)) error = oauth_error::kInvalidScope;
    } else if (!grant->default_all_scopes) {
      grant->ClearScopes();
    }
  }
  const std::string registered = *grant->redirect_uri;
  std::string code;
  if (error.empty()) {
    grant->DropUnheldRoles(held);
    if (redirect_uri) grant->given_redirect_uri = std::string(*redirect_uri);
    if (challenge) grant->code_challenge = std::string(*challenge);
    code = users->oauth().FileGrant(std::move(grant));
  }
  const std::optional<std::string_view> state = Parameter(request, "state");
  return AuthorizationLocation(registered, code, error, state ? &*state : nullptr);
}

}  // namespace

bool AnswerAuthorizationEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request,
                                 NSquemot::RequestContext& identity, bool keep_alive) {
  std::string location = Decide(site, request, identity);
  request.reply_length = 0;
  if (location.empty()) return output.PutHead(400, &request, keep_alive, &site, true);
  request.redirect_target = std::move(location);
  return output.PutHead(307, &request, keep_alive, &site, true);
}

}  // namespace vantorel
