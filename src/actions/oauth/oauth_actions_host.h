#pragma once
// What oauth-test and refresh-bearer need of the instance: a token request
// for a token the instance's client token cache owns but never files, the
// cache's drop, the OAuth path prefix and the clock. The composition root
// implements it over the application context; tests use a recording fake.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class OAuthToken;
struct TokenRequest;

class OAuthActionsHost {
 public:
  OAuthActionsHost() = default;
  OAuthActionsHost(const OAuthActionsHost&) = delete;
  OAuthActionsHost& operator=(const OAuthActionsHost&) = delete;

  // Requests a token into `token` as RequestToken does, with the checks the
  // instance puts on connections its callers ask for.
  [[nodiscard]] virtual bool RequestTestToken(OAuthToken& token, const TokenRequest& request,
                                              NSquemot::GeneralLog* log) = 0;
  // Drops the cached client tokens filed under `profile` (every one without
  // a key); answers how many went.
  virtual std::size_t DropCachedTokens(std::optional<std::string_view> profile) = 0;
  // The path prefix of the instance's OAuth endpoints ("auth" unless set).
  virtual std::u16string OAuthPathPrefix() const = 0;
  // Seconds since 1970.
  virtual int64_t Now() const = 0;

 protected:
  ~OAuthActionsHost() = default;
};

}  // namespace vantorel
