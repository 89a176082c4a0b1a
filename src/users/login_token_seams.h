#pragma once
// What the user subsystem asks of the web server's login tokens: find the
// token a request brought (and note its use), forget a user's tokens when
// the password changes or the user is removed, end one login (the outside
// token behind it could not be renewed), and issue one for a caller that an
// action switched to another account.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

class SessionRequest;

struct LoginTokenUse {
  uint64_t user_key = 0;
  bool impersonating = false;
  uint64_t impersonator_id = 0;
  uint8_t kind = 0;
  int64_t issued = 0;
};

class LoginTokenSeams {
 public:
  LoginTokenSeams() = default;
  LoginTokenSeams(const LoginTokenSeams&) = delete;
  LoginTokenSeams& operator=(const LoginTokenSeams&) = delete;

  // Fills `use` and stamps `now` as the token's last use; false when the
  // token is unknown.
  [[nodiscard]] virtual bool FindLoginToken(std::string_view token, int64_t now, LoginTokenUse& use) = 0;
  // Removes every token of the user except `keep` (empty: all); answers how
  // many went.
  virtual std::size_t RemoveUserLoginTokens(uint64_t user_key, std::string_view keep) = 0;
  // Removes every token (all sessions were closed); answers how many went.
  virtual std::size_t RemoveAllLoginTokens() = 0;
  // Removes the token; with `drop_oauth_tokens` the user's outside tokens
  // go too. False when the token is unknown.
  virtual bool RevokeLoginToken(std::string_view token, bool drop_oauth_tokens) = 0;
  // Issues a fresh token of authentication kind `kind` for `user_key`,
  // bound in `identity` (an impersonation there goes with it). With a
  // request, its response gets the token in "rauth" (unless it carries that
  // cookie already) and the kind in "cauth" (`single`: as the setting
  // authentication's single login wants it).
  virtual void IssueLoginToken(uint8_t kind, const NSquemot::RequestContext& identity, uint64_t user_key,
                               SessionRequest* request, bool single) = 0;

 protected:
  ~LoginTokenSeams() = default;
};

}  // namespace vantorel
