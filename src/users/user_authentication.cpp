// How a request's credentials become a bound user: the password check
// (with the "a~b" form that logs a in as b) and the order in which a
// request's login name and password, bearer token and login-token cookie
// are tried. Nothing here logs: the caller answers the request and logs
// its outcome, and no password, digest or token text may reach a log.
#include <chrono>

#include "foundation/identity/request_context.h"
#include "server_core/settings/server_settings.h"
#include "users/login_token_seams.h"
#include "users/password_digest.h"
#include "users/user_context.h"
#include "users/user_manager.h"
#include "users/user_request.h"

namespace vantorel {
namespace {

constexpr uint8_t kNotImpersonating = static_cast<uint8_t>(~NSquemot::kContextImpersonating);

std::u16string_view LoginNameOf(const NSquemot::RequestContext& request) {
  return request.login_name != nullptr ? std::u16string_view(request.login_name.get()) : std::u16string_view();
}

// The two halves of "a~b": exactly one "~", with a name on either side.
bool SplitImpersonation(std::u16string_view login, std::u16string_view& impersonator, std::u16string_view& target) {
  const std::size_t tilde = login.find(u'~');
  if (tilde == std::u16string_view::npos || tilde == 0 || tilde + 1 == login.size()) return false;
  if (login.find(u'~', tilde + 1) != std::u16string_view::npos) return false;
  impersonator = login.substr(0, tilde);
  target = login.substr(tilde + 1);
  return true;
}

}  // namespace

int64_t UserContext::UsersNow() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool UserManager::CheckPassword(NSquemot::RequestContext& request) {
  ReleaseBinding(request);
  request.flags2 &= kNotImpersonating;
  // The digest is taken whether or not the user exists, so that an unknown
  // name costs what a known one does; it needs no lock.
  PasswordDigest digest;
  const bool digested = DigestPassword(context_.UsersPasswordDigest(), request.password_or_token.Password(), digest);
  LockRead();
  request.flags |= NSquemot::kContextAuthenticationTried;
  request.user_manager = this;
  const uint16_t role_count = context_.UsersRoleCount();
  const auto bindable = [role_count](const UserEntry* entry) {
    return entry != nullptr && entry->role() <= role_count;
  };
  const auto opens = [&](const UserEntry& entry) { return digested && DigestMatches(digest.View(), entry.digest()); };

  const std::u16string_view login = LoginNameOf(request);
  UserEntry* bound = nullptr;
  std::u16string_view impersonator_name;
  std::u16string_view target_name;
  if (UserEntry* named = FindByLoginName(login)) {
    // A login name that names a user is never read as "a~b".
    if (bindable(named) && opens(*named)) bound = named;
  } else if (SplitImpersonation(login, impersonator_name, target_name)) {
    const UserEntry* impersonator = FindByLoginName(impersonator_name);
    if (bindable(impersonator) && opens(*impersonator)) {
      UserEntry* target = FindByLoginName(target_name);
      if (bindable(target) && (impersonator->HasRight(kRightAdmin) ||
                               (impersonator->HasRight(kRightImpersonate) && impersonator->MayImpersonate(*target)))) {
        bound = target;
        request.flags2 |= NSquemot::kContextImpersonating;
        request.impersonator_id = static_cast<uint64_t>(impersonator->key());
      }
    }
  }
  if (bound == nullptr) {
    UnlockRead();
    return false;
  }
  request.user_entry = bound;
  request.flags |= NSquemot::kContextHoldsUser;
  bound->LockRead();
  return true;
}

bool UserManager::Authenticate(NSquemot::RequestContext& request, UserRequest& http, LoginTokenSeams* login_tokens) {
  ReleaseBinding(request);
  request.flags2 &= kNotImpersonating;
  const uint8_t methods = context_.UsersAuthentication();
  if (request.login_name != nullptr) {
    if (request.authentication_source == 0) request.authentication_source = kAuthSourcePassword;
    request.authentication_kind = kAuthMethodBasic;
    if (CheckPassword(request)) {
      const std::string_view kind = http.RequestCookie("cauth");
      if (kind.empty() || kind.front() == 'U') {
        http.SetAuthMethodCookie(kAuthMethodBasic, (methods & kAuthenticationSingle) != 0);
      }
      return true;
    }
  } else if (!request.password_or_token.IsNull()) {
    request.authentication_source = kAuthSourceBearer;
    const std::string_view token = request.password_or_token.Token();
    request.authentication_kind = token.size() == kOwnAccessTokenLength ? kAuthMethodOauth : kAuthMethodExternalOauth;
    if ((methods & kAuthenticationOauth) != 0) {
      if (const std::optional<BearerGrant> grant = oauth_.GrantBearer(token, request)) {
        if (grant->external) request.authentication_kind = kAuthMethodExternalOauth;
        if (BindUser(request, grant->user_id)) return true;
      }
    }
  } else {
    request.authentication_source = kAuthSourceLoginToken;
    const std::string_view value = http.RequestCookie("rauth");
    LoginTokenUse use;
    if ((methods & kAuthenticationCookie) != 0 && !value.empty() && login_tokens != nullptr &&
        login_tokens->FindLoginToken(value, context_.UsersNow(), use)) {
      if (use.impersonating) request.flags2 |= NSquemot::kContextImpersonating;
      request.impersonator_id = use.impersonator_id;
      request.authentication_kind = use.kind;
      if (BindUser(request, static_cast<int64_t>(use.user_key))) return true;
      request.flags2 &= kNotImpersonating;
    }
  }
  // Unbound: no entry is left behind that the request does not hold.
  request.flags |= NSquemot::kContextAuthenticationTried;
  request.user_entry = nullptr;
  request.user_manager = nullptr;
  return false;
}

}  // namespace vantorel
