#include "server/app_context/app_context_oauth_actions.h"

#include <ctime>

#include "server/app_context/app_context.h"
#include "server_core/net/destination_check.h"
#include "server_core/settings/settings_flags.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"

namespace vantorel {

bool AppContextOAuthActions::RequestTestToken(OAuthToken& token, const TokenRequest& request,
                                              NSquemot::GeneralLog* log) {
  // The caller chose the endpoint: it must not lead to this machine or the
  // link-local range unless the instance allows local requests.
  DestinationCheck check;
  check.allow_local = context_.settings().Flag(flag::allow_local_requests);
  TokenRequest checked = request;
  checked.destination = &check;
  return RequestToken(context_.oauth_client(), token, checked, log);
}

std::size_t AppContextOAuthActions::DropCachedTokens(std::optional<std::string_view> profile) {
  return context_.oauth_token_cache().Drop(profile);
}

std::u16string AppContextOAuthActions::OAuthPathPrefix() const { return context_.settings().oauth_prefix; }

int64_t AppContextOAuthActions::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace vantorel
