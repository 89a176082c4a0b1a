#pragma once
// Under which identity a request runs and what a caller without one gets:
// the pre-authentication of each pass, the login paths (form login, the
// outside login's callback and account link), the security zone's user and
// the gate. The connection's request loop owns one and calls its steps in
// order; each step that answers writes the whole answer.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/identity/request_context.h"
#include "users/oauth_login_states.h"
#include "web/request/http_request.h"
#include "web/response/response_output.h"

namespace vantorel {

class ServerSettings;
class UserManager;
class WebServer;

// Message ids of the authentication front.
inline constexpr uint32_t kMsgProviderAnswer = 1000158;
inline constexpr uint32_t kMsgUnauthorisedApiRequest = 1000198;
inline constexpr uint32_t kMsgOutsideLoginFailed = 1000204;

// The HttpOnly cookie that ties a provider's callback to the browser that
// was sent to the provider.
inline constexpr std::string_view kLoginStateCookie = "oauth_state";

// A redirect target (with its terminator) fits this area.
inline constexpr std::size_t kRedirectTargetCapacity = 1024;

// The error texts of a failed outside login.
inline constexpr std::string_view kErrorIdentifiedUser = "Unable to login as identified user - ";
inline constexpr std::string_view kErrorPrivilegedUser = "Unable to login as privileged user - ";
inline constexpr std::string_view kErrorAuthUser = "Unable to login as auth user";
inline constexpr std::string_view kErrorEmptyResponse = "Service response was empty";
inline constexpr std::string_view kErrorNoService = "No auth service configured";
inline constexpr std::string_view kErrorNoResponse = "No response from OAuth server";
inline constexpr std::string_view kErrorServiceConfig = "SOAP service is not configured properly";
inline constexpr std::string_view kErrorMethodConfig = "Auth method is not configured properly";

// The answer to a password or client secret sent in the clear from another
// host; it names the setting that allows it.
inline constexpr std::string_view kPlainSecretPage =
    "<html><body>HTTPS is required to send a password or a client secret to this server. An administrator may "
    "allow it over plain HTTP with the setting allow_plain_secrets.</body></html>";

// The answer to a failed form login where the site keeps no login page.
inline constexpr std::string_view kLoginFailedPage =
    "<!DOCTYPE html><html><head><title>Login failed</title></head><body><p>The login failed. Check the user name "
    "and the password and try again.</p></body></html>";

// "http" or "https", "://", the host (without its port), the local port
// unless it is the scheme's own, and "/". A Host value that is not a valid
// host[:port] is replaced by `own_name`; empty when that is empty too.
std::string BaseAddress(bool tls, std::string_view host, std::string_view own_name, uint16_t local_port);

class AuthFront {
 public:
  enum class Step : uint8_t {
    kGoOn,      // the request goes on to the next step
    kAnswered,  // answered
    kBroken,    // a send failed: the connection is to be dropped
  };

  // `peer` is the caller's address (IPv4); `local_port` the port it reached
  // (host order).
  AuthFront(WebServer& site, ResponseOutput& output, NSquemot::RequestContext& identity, const sockaddr_in& peer,
            uint16_t local_port);
  AuthFront(const AuthFront&) = delete;
  AuthFront& operator=(const AuthFront&) = delete;

  // Binds the caller of the pass from the credentials its oldest request
  // brought; once per pass.
  void PreAuthenticate(HttpRequest& request);
  // The pass's requests are answered: a refusal of its check is spent.
  void EndPass() { refused_request_ = nullptr; }
  // A secret sent in the clear to the token endpoint is refused before the
  // client is checked.
  [[nodiscard]] Step GuardTokenEndpoint(HttpRequest& request, bool keep_alive);
  // The refusals of the pre-authentication, then the login paths.
  [[nodiscard]] Step BeforeGate(HttpRequest& request, bool keep_alive);
  // Binds the user the request's security zone names.
  void BindZoneUser(HttpRequest& request);
  // Stops a request without a user when guests are not allowed, and every
  // logout.
  [[nodiscard]] Step Gate(HttpRequest& request, bool keep_alive);

 private:
  const ServerSettings* Settings() const;
  int64_t Now() const;
  // The site's own host name: the first of its host names that is no
  // wildcard; empty when it has none.
  std::string OwnName() const;
  uint32_t PeerAddress() const { return peer_.sin_addr.s_addr; }
  bool Single() const;
  // Whether a secret may come over this request's connection.
  bool SecretsAllowed(const HttpRequest& request) const;
  // Whether the request (or the identity the parser filled for it) carries
  // a password or a client secret.
  bool CarriesSecret(const HttpRequest& request) const;
  static bool CarriesClientSecret(const HttpRequest& request);

  void ValidateExternally(HttpRequest& request, UserManager& users);
  // A login token of an outside login brings that login's token along: the
  // request holds it, so calls on the user's behalf can bear it.
  void HoldWebAuthToken(const HttpRequest& request);
  // A failed password check of `name`; logs a tripped limit once.
  void CountFailure(std::string_view name);
  bool IsPrivileged() const;
  // The identity without its user, marked as tried.
  void DropUser();

  [[nodiscard]] Step FormLogin(HttpRequest& request, UserManager& users, const std::string& base, bool keep_alive);
  [[nodiscard]] Step Callback(HttpRequest& request, UserManager& users, const std::string& base, bool keep_alive);
  [[nodiscard]] Step AccountLink(HttpRequest& request, const std::string& base,
                                 const std::optional<LoginStateRecord>& login, std::string_view profile,
                                 bool keep_alive);
  // The profile named behind the login path, if any.
  std::optional<std::string> ProfileOf(const HttpRequest& request) const;
  // The address a provider sends its codes back to: the base address and
  // the authprefix setting (at most 127 bytes of it).
  std::string RedirectBase(const std::string& base) const;
  // The pending login the callback's "state" names: only when it equals the
  // request's login-state cookie and the record is of `profile`; taken, so
  // that it never serves again. The cookie is expired either way.
  std::optional<LoginStateRecord> TakeLoginState(HttpRequest& request, std::string_view profile);
  // Base address, then the return path and query the encoded return state
  // names; the base address alone when it names none or a part holds a
  // control character.
  static std::string ReturnTarget(const std::string& base, std::string_view return_state);
  [[nodiscard]] Step AccessDenied(HttpRequest& request, std::string_view error, bool keep_alive);

  // "authuri" with "[GET]" replaced by the nonce of a new pending login of
  // the default profile "auth" (which remembers the request's return state,
  // the redirect address and the PKCE verifier), and the S256 challenge
  // appended; the nonce also goes into the login-state cookie.
  std::string LoginRedirect(HttpRequest& request);
  std::string LogoutTarget(HttpRequest& request);
  // Expires the login cookies, revokes the login token and closes the
  // cookie's session.
  void SignOut(HttpRequest& request);
  [[nodiscard]] Step LoginPage(HttpRequest& request, bool keep_alive);
  // The short page of a failed form login, with `status`.
  [[nodiscard]] Step LoginFailed(int status, HttpRequest& request, bool keep_alive);
  // The kind of login that issued the request's login token; 0 without one.
  uint8_t LoginTokenKind(const HttpRequest& request);

  [[nodiscard]] Step Answer(int status, HttpRequest& request, bool keep_alive);
  [[nodiscard]] Step AnswerBody(int status, HttpRequest& request, std::string_view body, bool keep_alive);
  [[nodiscard]] Step Redirect(int status, HttpRequest& request, std::string target, bool keep_alive);

  WebServer& site_;
  ResponseOutput& output_;
  NSquemot::RequestContext& identity_;
  sockaddr_in peer_;
  uint16_t local_port_;
  // The request whose checks the limiter refused, and for how long.
  const HttpRequest* refused_request_ = nullptr;
  int64_t retry_after_ = 0;
};

}  // namespace vantorel
