#pragma once
// The application context as oauth-test and refresh-bearer see it: token
// requests of the OAuth client for a token the context's cache owns but
// never files, that cache's drop, the OAuth path prefix and the clock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/oauth/oauth_actions_host.h"

namespace vantorel {

class AppContext;

class AppContextOAuthActions final : public OAuthActionsHost {
 public:
  explicit AppContextOAuthActions(AppContext& context) : context_(context) {}

  [[nodiscard]] bool RequestTestToken(OAuthToken& token, const TokenRequest& request,
                                      NSquemot::GeneralLog* log) override;
  std::size_t DropCachedTokens(std::optional<std::string_view> profile) override;
  std::u16string OAuthPathPrefix() const override;
  int64_t Now() const override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
