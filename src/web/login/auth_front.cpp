/*
 * Settles who is calling before an HTTP request is served, and writes the login, logout and
 * refusal answers itself. PreAuthenticate binds a user into the shared identity_ from cookies,
 * tokens or credentials, BeforeGate takes form logins and provider callbacks, and Gate lets the
 * request on, redirects it or asks for a login. A step that returns kGoOn has written nothing, so
 * the next one may still answer. PreAuthenticate has to run before BeforeGate on the same request,
 * because it only notes a refusal by the login limiter and BeforeGate sends it.
 */
#include "web/login/auth_front.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "actions/service_call.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "users/auth_source.h"
#include "users/login_name.h"
#include "users/oauth_issued_token.h"
#include "users/oauth_token_cache.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "users/user_request.h"
#include "web/login/callback_state.h"
#include "web/login/limited_checks.h"
#include "web/login/login_texts.h"
#include "web/login/validation_reply.h"
#include "web/request/http_session_request.h"
#include "web/request/request_parser.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// Users are reloaded within seconds; a caller waits at most this long.
constexpr int kReloadWaitSteps = 300;
// Three hundred of these steps make 30 seconds.
constexpr std::chrono::milliseconds kReloadWaitStep{100};
// The login template's own placeholder. A page served without being filled posts it back as the
// state, and FormLogin then ignores it.
constexpr std::string_view kStateMarker = "<!--STATE-->";

std::string_view CookieOf(const HttpRequest& request, std::string_view name) {
  // An absent cookie and an empty one both come out as an empty view, so callers cannot tell them
  // apart.
  for (const auto& [cookie, value] : request.request_cookies) {
    if (cookie == name) return value;
  }
  return {};
}

bool BeginsWith(std::string_view text, char letter) { return !text.empty() && text.front() == letter; }

// Runs the service `name` for the front: a request of the service kind made
// for the call, with `body` and the TLS flag of the caller's connection, under
// the service user in its role; `reply` receives the answer or the fault.
ServiceCallResult RunFrontService(ServiceCallExecutor& services, std::u16string_view name, std::string_view body,
                                  NSquemot::RequestContext& service_user, bool tls, std::string& reply) {
  HttpRequest call(tls);
  if (!call.SetBody(body)) return ServiceCallResult::kFailed;
  call.api_path = std::make_unique<ApiPath>(kApiService, name, true);
  call.method_flags = kMethodPost;
  const ServiceCallFrame frame(service_user, service_user.CurrentRole());
  NSquemot::Buffer output;
  const ServiceCallResult result = services.ExecuteServiceCall(call, output, frame);
  // The text is handed over whatever the result was, because Callback builds its error from the
  // reply of a failed call.
  output.MoveToStdString(reply);
  return result;
}

std::string Utf8Of(const char16_t* text) {
  if (text == nullptr) return {};
  return NSquemot::ToUtf8(std::u16string_view(text));
}

using PlaceholderValues = std::map<std::string, std::string, std::less<>>;

// The template page `page` with its placeholders filled ("<!--name-->" with
// `comments`, else "[name]"); false when the page is not available.
bool FillTemplatePage(TemplatePages& pages, TemplatePage page, bool comments, const PlaceholderValues& values,
                      std::string& out) {
  // The page text is only used inside the callback, so the substitution is done there and `out`
  // owns the filled copy.
  return pages.ReadText(page, [&](std::string_view text) {
    NSquemot::Buffer filled;
    if (comments) {
      filled.AppendCommentSubstituted(text.data(), static_cast<int64_t>(text.size()), values);
    } else {
      filled.AppendSubstituted(text.data(), static_cast<int64_t>(text.size()), values);
    }
    filled.MoveToStdString(out);
  });
}

// The digits behind "user-pdk:" and any white space; none without them.
std::optional<std::string> MappedUserId(std::string_view reply) {
  // Only the first mark is looked at. "user-pdk: -42;" gives "-42", while "user-pdk: -" and
  // "user-pdk:abc" give nothing. The digits are not checked for range here; Callback does that
  // when it converts them.
  constexpr std::string_view kMark = "user-pdk:";
  const std::size_t mark = reply.find(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  std::size_t at = mark + kMark.size();
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '\t' || reply[at] == '\r' || reply[at] == '\n')) ++at;
  std::size_t end = at;
  if (end < reply.size() && reply[end] == '-') ++end;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
  if (end == at || (end == at + 1 && reply[at] == '-')) return std::nullopt;
  return std::string(reply.substr(at, end - at));
}

}  // namespace

std::string BaseAddress(bool tls, std::string_view host, std::string_view own_name, uint16_t local_port) {
  // A Host that is not a plain host[:port] is never written into a Location.
  const std::string_view name = IsValidHostValue(host) ? HostWithoutPort(host) : own_name;
  if (name.empty()) return {};
  std::string base = tls ? "https://" : "http://";
  base += name;
  if (!(tls && local_port == 443) && !(!tls && local_port == 80)) {
    base += ':';
    base += std::to_string(local_port);
  }
  base += '/';
  return base;
}

AuthFront::AuthFront(WebServer& site, ResponseOutput& output, NSquemot::RequestContext& identity,
                     const sockaddr_in& peer, uint16_t local_port)
    : site_(site), output_(output), identity_(identity), peer_(peer), local_port_(local_port) {}

const ServerSettings* AuthFront::Settings() const { return site_.host().Settings(); }

int64_t AuthFront::Now() const { return site_.Now(); }

std::string AuthFront::OwnName() const {
  const ServerSettings* settings = Settings();
  if (settings == nullptr) return {};
  for (const auto& [name, entry] : settings->host_table) {
    // Wildcard entries name no single host and cannot stand in an address, so the first plain,
    // valid name in the table's order is taken.
    if (!name.empty() && name.front() != '*' && IsValidHostValue(name)) return name;
  }
  return {};
}

bool AuthFront::Single() const {
  const ServerSettings* settings = Settings();
  return settings != nullptr && (settings->authentication & kAuthenticationSingle) != 0;
}

bool AuthFront::SecretsAllowed(const HttpRequest& request) const {
  // TLS and loopback pass before the settings are read, so they work without any; everyone else is
  // refused while there are no settings.
  if ((request.endpoint_flags & kEndpointTls) != 0 || IsLoopbackAddress(PeerAddress())) return true;
  const ServerSettings* settings = Settings();
  return settings != nullptr && settings->Flag(flag::allow_plain_secrets);
}

bool AuthFront::CarriesClientSecret(const HttpRequest& request) {
  const auto names_secret = [](std::string_view text) {
    for (const std::string_view name : {std::string_view("client_secret="), std::string_view("password=")}) {
      for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        // A name counts only at the start or right after '&': "x=1&password=a" matches, while in
        // "old_password=a" the hit is passed over and the search goes on one character further.
        if (at == 0 || text[at - 1] == '&') return true;
      }
    }
    return false;
  };
  if (request.body != nullptr &&
      names_secret(std::string_view(request.body.get(), static_cast<std::size_t>(request.content_length)))) {
    return true;
  }
  return names_secret(request.raw_query);
}

bool AuthFront::CarriesSecret(const HttpRequest& request) const {
  if (identity_.password_or_token.IsPassword() || identity_.basic_password != nullptr) return true;
  // Parameters named like secrets matter only at the token endpoint; elsewhere just a password in
  // the identity counts.
  if ((request.endpoint_flags & kEndpointOauthToken) != 0) return CarriesClientSecret(request);
  return false;
}

void AuthFront::CountFailure(std::string_view name) { CountFailedCheck(site_, name, PeerAddress(), Now()); }

bool AuthFront::IsPrivileged() const {
  // Without a bound user the cast gives null and the answer is false, so this tells something only
  // after a user has been bound.
  const auto* entry = dynamic_cast<const UserEntry*>(identity_.user_entry);
  return entry != nullptr && (entry->HasRight(kRightAdmin) || entry->HasRight(kRightPower) || entry->role() == 1);
}

void AuthFront::DropUser() {
  identity_.Reset();
  // Set after the reset, so that PreAuthenticate returns at once for this identity and does not
  // bind the same credentials again.
  identity_.flags |= NSquemot::kContextAuthenticationTried;
}

void AuthFront::PreAuthenticate(HttpRequest& request) {
  // The refusal is remembered by the request's address. Clearing it first keeps a later request in
  // the same object from inheriting it.
  refused_request_ = nullptr;
  if ((identity_.flags & NSquemot::kContextAuthenticationTried) != 0) return;
  UserManager* users = site_.host().Users();
  const ServerSettings* settings = Settings();
  if (users == nullptr || settings == nullptr || site_.host().ReadyDefinitions() == nullptr) return;
  // Basic credentials at the token endpoint are the client's own.
  if ((request.endpoint_flags & kEndpointOauthToken) != 0) return;

  const std::string_view cauth = CookieOf(request, "cauth");
  // On an ordinary path only a cauth beginning with 'L' stops the login. On a login path
  // everything but a 'U' does, a missing cookie included, so such a path normally goes on without
  // a user.
  const bool stays_signed_out = request.LoginKind() == 0 ? BeginsWith(cauth, 'L') : !BeginsWith(cauth, 'U');
  // A lone user logs in without credentials, but only on this host.
  if (users->UserCount() <= 1 && IsLoopbackAddress(PeerAddress())) {
    (void)users->BindUser(identity_, 0);
    // This exit lies before the signed-out test, so the lone user is bound whatever cauth says.
    identity_.authentication_kind = kAuthKindInstant;
    return;
  }
  if (stays_signed_out) {
    request.SetAuthMethodCookie(0, Single());
    return;
  }
  // Nothing was presented, so neither the tried flag nor a failure count changes.
  if (identity_.login_name == nullptr && identity_.password_or_token.IsNull() && request.login_token.empty()) return;
  // A secret sent in the clear is neither checked nor counted.
  if (CarriesSecret(request) && !SecretsAllowed(request)) {
    identity_.flags |= NSquemot::kContextAuthenticationTried;
    return;
  }
  const std::string name = Utf8Of(identity_.login_name.get());
  if (identity_.login_name != nullptr) {
    const int64_t wait = site_.login_limiter().RefusedFor(name, PeerAddress(), Now());
    if (wait > 0) {
      identity_.flags |= NSquemot::kContextAuthenticationTried;
      // Nothing can be written from here, so the request and the waiting time are kept for
      // BeforeGate. The credentials are not checked at all while the limiter refuses them.
      refused_request_ = &request;
      retry_after_ = wait;
      return;
    }
  }
  HttpSessionRequest cookies(request);
  const bool bound = users->Authenticate(identity_, cookies, &site_.login_tokens());
  if (bound) HoldWebAuthToken(request);
  // Only an attempt with a name is counted here, for better or worse. A bare token has none; if it
  // goes on to ValidateExternally, failures there are counted under the empty name.
  if (identity_.login_name != nullptr) {
    if (bound) {
      site_.login_limiter().RecordSuccess(name);
    } else {
      CountFailure(name);
    }
  }
  // The outside service is the last resort: it is asked only when one is configured and the caller
  // sent a token without a login name that this server could not match.
  if (!bound && !settings->external_oauth_service.value_or(std::u16string()).empty() &&
      identity_.password_or_token.IsToken() && identity_.login_name == nullptr) {
    ValidateExternally(request, *users);
  }
}

void AuthFront::HoldWebAuthToken(const HttpRequest& request) {
  if (identity_.authentication_source != kAuthSourceLoginToken || identity_.authentication_kind != kAuthKindOauth) {
    return;
  }
  OAuthTokenCache* tokens = site_.host().ExternalOAuthTokens();
  const auto* entry = dynamic_cast<const UserEntry*>(identity_.user_entry);
  // A token already held stays. The cache is searched with the login token and the user's key
  // together, so this can only follow a successful binding.
  if (tokens == nullptr || entry == nullptr || identity_.web_auth_token != nullptr) return;
  identity_.web_auth_token = tokens->HoldBySession(request.login_token, entry->key());
}

void AuthFront::ValidateExternally(HttpRequest& request, UserManager& users) {
  // PreAuthenticate has checked that the settings exist and name an external service. Both are
  // dereferenced here without a test, so a new caller must check them as well.
  const ServerSettings& settings = *Settings();
  // Guessing tokens counts against the address like guessing passwords.
  if (site_.login_limiter().RefusedFor({}, PeerAddress(), Now()) > 0) return;
  const std::string token(identity_.password_or_token.Token());
  const auto failed = [&] { CountFailure({}); };
  ServiceCallExecutor* services = site_.host().ServiceCalls();
  if (services == nullptr) return failed();
  NSquemot::RequestContext service_user(nullptr);
  if (!users.BindUser(service_user, settings.auth_user)) return;
  std::string reply;
  // The token is the caller's text, so it is escaped to stay inside the attribute.
  const std::string body = "<bearer value=\"" + HtmlEscape(token) + "\"/>";
  if (RunFrontService(*services, *settings.external_oauth_service, body, service_user,
                      (request.endpoint_flags & kEndpointTls) != 0, reply) != ServiceCallResult::kDone) {
    return failed();
  }
  // A reload waits for every hold, and a second hold of this thread would
  // wait for a pending reload: the service user goes before the waits.
  service_user.Reset();
  const std::optional<ValidationReply> read = ReadValidationReply(reply);
  if (!read) return failed();
  // When the steps run out with a reload still going, the login goes on all the same.
  for (int step = 0; step < kReloadWaitSteps && users.IsReloading(); ++step) {
    std::this_thread::sleep_for(kReloadWaitStep);
  }
  const TokenWindow window = ValidationWindow(*read, Now());
  ScopeSet scopes;
  for (const std::string& scope : read->scopes) scopes.insert(scope);
  // The outside token is entered among the server's own, for the user the service named and within
  // the computed window. The second Authenticate below then runs with the same credentials and can
  // find it, so the binding itself has one path for both sorts of token.
  std::unique_ptr<OAuthIssuedToken> issued =
      OAuthIssuedToken::FromExternal(read->user_id, token, window.validity, window.start, std::move(scopes));
  (void)users.oauth().IssueToken(issued);  // refused: the token is dropped
  HttpSessionRequest cookies(request);
  if (!users.Authenticate(identity_, cookies, &site_.login_tokens())) return failed();
  // An outside token never opens a privileged account.
  if (IsPrivileged()) DropUser();
}

AuthFront::Step AuthFront::GuardTokenEndpoint(HttpRequest& request, bool keep_alive) {
  // PreAuthenticate leaves the credentials of the token endpoint alone, so a secret sent in the
  // clear is refused here, before the endpoint goes on.
  if ((identity_.basic_password != nullptr || CarriesClientSecret(request)) && !SecretsAllowed(request)) {
    return AnswerBody(403, request, kPlainSecretPage, keep_alive);
  }
  return Step::kGoOn;
}

AuthFront::Step AuthFront::BeforeGate(HttpRequest& request, bool keep_alive) {
  // The address ties the noted refusal to this very request, and clearing it makes sure that it is
  // sent once. retry_after_ means something only while the pointer is set.
  if (refused_request_ == &request) {
    refused_request_ = nullptr;
    return PutTooManyRequests(site_, output_, request, keep_alive, retry_after_) ? Step::kAnswered : Step::kBroken;
  }
  if (CarriesSecret(request) && !SecretsAllowed(request)) {
    return AnswerBody(403, request, kPlainSecretPage, keep_alive);
  }
  UserManager* users = site_.host().Users();
  const uint8_t kind = request.LoginKind();
  // From here on only login paths are handled. Ordinary requests and logouts are left to Gate, as
  // is everything while the users, settings or definitions are missing.
  if (users == nullptr || Settings() == nullptr || site_.host().ReadyDefinitions() == nullptr || kind == 0 ||
      (request.endpoint_flags & kEndpointLogout) != 0) {
    return Step::kGoOn;
  }
  const char* host = request.Header("host");
  const std::string base =
      BaseAddress((request.endpoint_flags & kEndpointTls) != 0, host != nullptr ? host : "", OwnName(), local_port_);
  // Every redirect of a login starts with this base, so a base that is empty, too long or holds a
  // control character ends the login at once with a 400.
  if (base.empty() || base.size() >= kRedirectTargetCapacity || HasControlCharacter(base)) {
    return Answer(400, request, keep_alive);
  }
  if (kind == kAuthKindForm) return FormLogin(request, *users, base, keep_alive);
  // A login path with query parameters that is not the form's is taken for the provider's
  // callback. Without parameters a caller who is signed in goes home, and others go on to Gate,
  // which can start the login.
  if (request.ParseQuery()) return Callback(request, *users, base, keep_alive);
  if (identity_.HasUser()) return Redirect(303, request, base, keep_alive);
  return Step::kGoOn;
}

std::string AuthFront::ReturnTarget(const std::string& base, std::string_view return_state) {
  std::string target = base;
  if (return_state.empty()) return target;
  const std::optional<ReturnAddress> address = DecodeCallbackState(return_state);
  if (!address) return target;
  if (HasControlCharacter(address->path) || (address->query && HasControlCharacter(*address->query))) return target;
  target += address->path;
  if (address->query) {
    target += '?';
    target += *address->query;
  }
  return target;
}

AuthFront::Step AuthFront::FormLogin(HttpRequest& request, UserManager& users, const std::string& base,
                                     bool keep_alive) {
  bool has_parameters = !request.parameters.empty();
  if (!has_parameters && request.body != nullptr && request.content_length > 0 &&
      (request.content_type.empty() || request.content_type == "application/x-www-form-urlencoded")) {
    has_parameters = request.ParseUrlEncodedBody(true);
  }
  if (!has_parameters) has_parameters = request.ParseQuery();
  // A visit without any parameters is no attempt to log in; going on lets Gate show the login
  // page.
  if (!has_parameters) return Step::kGoOn;
  // Another site must not sign the browser in under an account of its choice.
  if (IsCrossSiteLogin(request)) return Answer(403, request, keep_alive);
  const char* name = request.Param("username");
  const char* password = request.Param("password");
  // Marked before the checks, so that each way out from here counts as a form login that was
  // tried.
  identity_.flags |= NSquemot::kContextAuthenticationTried;
  identity_.authentication_kind = kAuthKindForm;
  if (password != nullptr && !SecretsAllowed(request)) return AnswerBody(403, request, kPlainSecretPage, keep_alive);
  if (name == nullptr || password == nullptr) {
    // A missing field fails the login but is not counted, as no password was checked. Gate reads
    // this flag to show the page with its error.
    identity_.flags |= NSquemot::kContextFormLoginFailed;
    return Step::kGoOn;
  }
  const int64_t wait = site_.login_limiter().RefusedFor(name, PeerAddress(), Now());
  if (wait > 0) return PutTooManyRequests(site_, output_, request, keep_alive, wait) ? Step::kAnswered : Step::kBroken;

  const std::u16string login = FoldedLoginName(NSquemot::ToUtf16(name));
  // make_unique fills the array with zeros, so the extra element ends the copied name.
  identity_.login_name = std::make_unique<char16_t[]>(login.size() + 1);
  std::copy(login.begin(), login.end(), identity_.login_name.get());
  std::u16string wide;
  NSquemot::AppendUtf16(wide, password);
  identity_.password_or_token.SetPassword(wide);
  if (!users.CheckPassword(identity_)) {
    CountFailure(name);
    identity_.flags |= NSquemot::kContextFormLoginFailed;
    return Step::kGoOn;
  }
  site_.login_limiter().RecordSuccess(name);

  std::string target = base;
  const char* state = request.Param("state");
  const char* referer = request.Header("referer");
  // The state is taken as a path below the base: "a/b.htm" goes back to that page. The unfilled
  // placeholder and the login page itself are no places to return to, and then the Referer serves,
  // provided that it begins with this server's base.
  if (state != nullptr && *state != 0 && std::string_view(state) != kStateMarker &&
      std::string_view(state) != "login.htm") {
    target += state;
  } else if (referer != nullptr && std::string_view(referer).starts_with(base) &&
             std::string_view(referer).substr(base.size()) != "login.htm") {
    target = referer;
  }
  // A target that would carry a control character into the Location goes
  // home; so does a login or logout path, which would ask for the login
  // again or sign the caller out at once.
  if (HasControlCharacter(target) || IsLoginPath(site_.request_site(), std::string_view(target).substr(base.size()))) {
    target = base;
  }
  // The length is checked before the token is issued, so a refused target leaves no new login
  // token behind.
  if (target.size() >= kRedirectTargetCapacity) return Answer(400, request, keep_alive);
  const auto* entry = dynamic_cast<const UserEntry*>(identity_.user_entry);
  const uint64_t key = entry != nullptr ? static_cast<uint64_t>(entry->key()) : 0;
  // The cookie the pre-authentication set for a caller without one stays.
  (void)site_.login_tokens().Issue(kAuthKindForm, LoginIdentityOf(identity_, key, std::to_string(key)), Now(), &request,
                                   nullptr, Single());
  return Redirect(303, request, std::move(target), keep_alive);
}

std::optional<std::string> AuthFront::ProfileOf(const HttpRequest& request) const {
  const ServerSettings* settings = Settings();
  const std::u16string prefix = settings != nullptr ? settings->loginprefix.value_or(u"logon") : u"logon";
  const std::size_t zone = std::min<std::size_t>(request.zone_prefix_length, request.path.size());
  const std::u16string_view rest = std::u16string_view(request.path).substr(zone);
  // With the prefix "logon" and the zone part cut off, "logon/abc" gives "abc", while "logon" and
  // "logon/" give nothing: the rest has to be longer than the prefix and one separator.
  if (prefix.empty() || rest.size() <= prefix.size() + 1 || !rest.starts_with(prefix)) return std::nullopt;
  return NSquemot::ToUtf8(rest.substr(prefix.size() + 1));
}

// LoginRedirect stores this address with the login state, and the callback redeems its code with
// the stored copy. The two therefore agree even when the settings change in between.
std::string AuthFront::RedirectBase(const std::string& base) const {
  std::string redirect_base = base;
  const ServerSettings* settings = Settings();
  if (settings != nullptr && settings->authprefix) {
    std::string prefix = NSquemot::ToUtf8(*settings->authprefix);
    if (prefix.size() > 127) prefix.resize(127);
    redirect_base += prefix;
  }
  return redirect_base;
}

std::optional<LoginStateRecord> AuthFront::TakeLoginState(HttpRequest& request, std::string_view profile) {
  const std::string_view cookie = CookieOf(request, kLoginStateCookie);
  // The cookie is expired whether or not the state matches, so a browser has one try for each
  // login that it began.
  request.output_cookies[std::string(kLoginStateCookie)] = MakeExpiredCookie(true, SameSite::kLax);
  const char* state = request.Param("state");
  // Another site's page cannot set this cookie, so a code it sends the
  // browser here with is never redeemed.
  if (state == nullptr || cookie.empty() || cookie != state) return std::nullopt;
  return site_.login_states().Take(state, profile);
}

// The caller is signed in already, so the code only adds the provider's token to that account and
// no new login token is issued.
AuthFront::Step AuthFront::AccountLink(HttpRequest& request, const std::string& base,
                                       const std::optional<LoginStateRecord>& login, std::string_view profile,
                                       bool keep_alive) {
  OAuthTokenCache* tokens = site_.host().ExternalOAuthTokens();
  const char* code = request.Param("code");
  const auto* entry = dynamic_cast<const UserEntry*>(identity_.user_entry);
  RedeemedCode redeemed;
  if (code != nullptr && tokens != nullptr && entry != nullptr && login) {
    redeemed = tokens->RedeemCode(profile, code, login->redirect_address, entry->key(), login->verifier);
  }
  // Each missing piece leaves `redeemed` at its default, so all failures meet here. Past this test
  // the cache, the user entry and the login record are known to exist, and the two lines below use
  // them unchecked.
  if (!redeemed.redeemed) {
    (void)site_.host().Log().LogText(kMsgOutsideLoginFailed, nullptr);
    // One answer: the bare 400.
    return Answer(400, request, keep_alive);
  }
  tokens->Store(profile, std::to_string(entry->key()), request.login_token, redeemed);
  return Redirect(303, request, ReturnTarget(base, login->return_text), keep_alive);
}

AuthFront::Step AuthFront::Callback(HttpRequest& request, UserManager& users, const std::string& base,
                                    bool keep_alive) {
  const ServerSettings& settings = *Settings();
  const std::optional<std::string> profile = ProfileOf(request);
  // "auth" is also the profile name under which LoginRedirect begins a login. The two have to stay
  // equal for the state to be found again.
  const std::string profile_name = profile.value_or("auth");
  const std::optional<LoginStateRecord> login = TakeLoginState(request, profile_name);
  if (identity_.HasUser() && profile) return AccountLink(request, base, login, *profile, keep_alive);

  std::string error;
  RedeemedCode redeemed;
  const char* code = request.Param("code");
  // The callback binds the caller afresh; no binding is held meanwhile.
  if (identity_.HasUser()) DropUser();
  identity_.flags |= NSquemot::kContextAuthenticationTried;
  const std::string target = ReturnTarget(base, login ? std::string_view(login->return_text) : std::string_view());
  // Checked before the code is redeemed, so that a return address that is too long does not use up
  // the code or open a login.
  if (target.size() >= kRedirectTargetCapacity) return Answer(400, request, keep_alive);
  // Each step that refuses sets `error` and returns. Afterwards an empty `error` alone decides for
  // the redirect, so a new step that refuses must set a text.
  [&] {
    if ((settings.authentication & kAuthenticationCookie) == 0 || code == nullptr) {
      error = kErrorMethodConfig;
      return;
    }
    // A code is redeemed only for the browser that was sent for it, with
    // the redirect address and verifier of that very authorization request.
    if (!login) {
      error = kErrorAuthUser;
      return;
    }
    NSquemot::RequestContext service_user(nullptr);
    const bool service_bound = users.BindUser(service_user, settings.auth_user);
    OAuthTokenCache* tokens = site_.host().ExternalOAuthTokens();
    if (service_bound && tokens != nullptr) {
      // No user key is passed, unlike in AccountLink: who is signing in is unknown until the
      // service has mapped the provider's answer.
      redeemed = tokens->RedeemCode(profile_name, code, login->redirect_address, std::nullopt, login->verifier);
    }
    if (!service_bound || !redeemed.redeemed) {
      if (redeemed.answer.empty()) {
        error = kErrorAuthUser;
      } else {
        const char* agent = request.Header("user-agent");
        std::string line = agent != nullptr ? agent : "";
        line += '\n';
        // The query carries the code and the state, so it passes through MaskSecrets before it is
        // logged, as the provider's answer does before it is shown.
        line += MaskSecrets(request.raw_query);
        (void)site_.host().Log().LogText(kMsgProviderAnswer, line.c_str());
        error = MaskSecrets(redeemed.answer);
      }
      return;
    }
    if (redeemed.service.empty()) {
      error = kErrorNoService;
      return;
    }
    ServiceCallExecutor* services = site_.host().ServiceCalls();
    std::string reply;
    // With no answer from the provider there is nothing to map, so the service is not called. The
    // test on kUnknown below tells this case from a service that could not be found.
    const ServiceCallResult result =
        services == nullptr || redeemed.answer.empty()
            ? ServiceCallResult::kUnknown
            : RunFrontService(*services, NSquemot::ToUtf16(redeemed.service), redeemed.answer, service_user,
                              (request.endpoint_flags & kEndpointTls) != 0, reply);
    if (result == ServiceCallResult::kUnknown) {
      error = redeemed.answer.empty() ? kErrorNoResponse : kErrorServiceConfig;
      return;
    }
    if (result == ServiceCallResult::kFailed) {
      error = MaskSecrets(reply);
      return;
    }
    // The service user's hold must be gone before the wait below, since a reload waits for every
    // hold and could not end while this thread kept one.
    service_user.Reset();
    const std::optional<std::string> user_id = MappedUserId(reply);
    int64_t key = 0;
    // from_chars takes the sign, so "-42" becomes -42, and a number beyond 64 bits sets an error
    // and is refused like a missing one.
    if (!user_id || std::from_chars(user_id->data(), user_id->data() + user_id->size(), key).ec != std::errc()) {
      error = kErrorEmptyResponse;
      return;
    }
    for (int step = 0; step < kReloadWaitSteps && users.IsReloading(); ++step) {
      std::this_thread::sleep_for(kReloadWaitStep);
    }
    if (!users.BindUser(identity_, key)) {
      error = std::string(kErrorIdentifiedUser) + std::to_string(key);
      return;
    }
    // The rights are read from the bound entry, so the test can only follow the binding. Dropping
    // the user here keeps the binding from outliving the refusal, and no token has been issued
    // yet.
    if (IsPrivileged()) {
      error = std::string(kErrorPrivilegedUser) + std::to_string(key);
      DropUser();
      return;
    }
    identity_.authentication_kind = kAuthKindOauth;
    // A cauth cookie put among the reply's cookies earlier is taken out before the token is
    // issued; FormLogin leaves it in place.
    request.output_cookies.erase("cauth");
    const LoginToken issued = site_.login_tokens().Issue(
        kAuthKindOauth, LoginIdentityOf(identity_, static_cast<uint64_t>(key), std::to_string(key)), Now(), &request,
        nullptr, Single());
    // Stored under the new login token, by which HoldWebAuthToken and LogoutTarget look for the
    // provider's token on later requests.
    tokens->Store(profile_name, *user_id, issued.token, redeemed);
  }();
  if (error.empty()) return Redirect(303, request, target, keep_alive);

  if (!redeemed.answer.empty()) {
    (void)site_.host().Log().LogText(kMsgProviderAnswer, MaskSecrets(redeemed.answer).c_str());
  }
  (void)site_.host().Log().LogText(kMsgOutsideLoginFailed, error.c_str());
  DropUser();
  // An actions request gets no HTML page and is left to Gate. Others end up there too when the
  // page template is not available.
  if ((request.protocol_flags & kProtocolActionsRequest) == 0) return AccessDenied(request, error, keep_alive);
  return Step::kGoOn;
}

AuthFront::Step AuthFront::AccessDenied(HttpRequest& request, std::string_view error, bool keep_alive) {
  TemplatePages* pages = site_.template_pages();
  if (pages == nullptr || !pages->LoadAccessDeniedPage()) return Step::kGoOn;
  const char* state = request.Param("state");
  // Both texts can come from outside, the error from the provider or the service and the state
  // from the query, so they are escaped for the page.
  const PlaceholderValues values = {{"ERROR", HtmlEscape(error)}, {"GET", HtmlEscape(state != nullptr ? state : "-")}};
  std::string page;
  if (!FillTemplatePage(*pages, TemplatePage::kAccessDenied, false, values, page)) return Step::kGoOn;
  return AnswerBody(403, request, page, keep_alive);
}

void AuthFront::BindZoneUser(HttpRequest& request) {
  UserManager* users = site_.host().Users();
  const ServerSettings* settings = Settings();
  if (users == nullptr || settings == nullptr || (request.target_flags & kTargetZoneUser) == 0) return;
  // A bound caller's binding holds the table already.
  if ((identity_.HasUser() ? users->UserCountHeld() : users->UserCount()) <= 1) return;
  const auto zone_user = static_cast<int64_t>(request.zone_id);
  const bool prefer_zone = settings->Flag(flag::prefer_anonymous_user);
  // Without the preference the zone's user only fills an empty place after a login was tried. In
  // the other cases it replaces a bound caller, unless the caller already is that user.
  if (!prefer_zone && (identity_.flags & NSquemot::kContextAuthenticationTried) != 0) {
    if (!identity_.HasUser()) (void)users->BindUser(identity_, zone_user);
    return;
  }
  if (identity_.HasUser()) {
    const auto* entry = dynamic_cast<const UserEntry*>(identity_.user_entry);
    if (entry != nullptr && entry->key() == zone_user) return;
    // The old binding is released before the new one is taken, so that this thread does not hold
    // the user table twice while a reload waits.
    identity_.Reset();
  }
  (void)users->BindUser(identity_, zone_user);
}

std::string AuthFront::LoginRedirect(HttpRequest& request) {
  // Gate calls this only with settings at hand, so they are not tested. An address without the
  // [GET] mark is used as it stands, and no login state or cookie is made for it.
  std::string target = Settings()->authuri.value_or(std::string());
  const std::size_t mark = target.find("[GET]");
  if (mark == std::string::npos) return target;
  std::string state = "-";
  // Only a plain page request is worth coming back to. A visit to the OAuth login path would start
  // the login again, and an actions request is no page; both keep "-".
  if (request.LoginKind() != kAuthKindOauth && (request.protocol_flags & kProtocolActionsRequest) == 0 &&
      !request.raw_path.empty()) {
    state = request.raw_query.empty() ? EncodeCallbackState(request.raw_path, std::nullopt)
                                      : EncodeCallbackState(request.raw_path, request.raw_query);
  }
  const char* host = request.Header("host");
  const std::string base =
      BaseAddress((request.endpoint_flags & kEndpointTls) != 0, host != nullptr ? host : "", OwnName(), local_port_);
  // Without an address to come back to no login can complete: the provider
  // is asked with the bare state, and its callback is refused.
  if (base.empty() || HasControlCharacter(base)) {
    target.replace(mark, 5, "-");
    return target;
  }
  const LoginStateStart start = site_.login_states().Begin("auth", RedirectBase(base), state);
  // The nonce replaces the five characters of [GET] before anything is appended, while `mark`
  // still fits. "/auth?state=[GET]" becomes "/auth?state=NONCE&code_challenge=...", and an address
  // without a '?' gets one first.
  target.replace(mark, 5, start.nonce);
  target += target.find('?') == std::string::npos ? '?' : '&';
  target += "code_challenge=";
  target += start.challenge;
  target += "&code_challenge_method=S256";
  // The cookie holds the same nonce as the state in the address, and TakeLoginState compares the
  // two. It has to be Lax: the provider sends the browser back from another site, and a Strict
  // cookie would be withheld on that request.
  Cookie cookie = MakeCookie(start.nonce, true);
  cookie.attributes.push_back("Max-Age=" + std::to_string(kLoginStateLifetime));
  cookie.same_site = SameSite::kLax;
  request.output_cookies[std::string(kLoginStateCookie)] = std::move(cookie);
  return target;
}

std::string AuthFront::LogoutTarget(HttpRequest& request) {
  std::string address;
  std::string id_token;
  OAuthTokenCache* tokens = site_.host().ExternalOAuthTokens();
  std::optional<SessionLogout> logout;
  // The address cached for this login goes before the one in the settings.
  if (tokens != nullptr && !request.login_token.empty()) logout = tokens->FindBySession(request.login_token);
  if (logout) {
    address = logout->address;
    id_token = logout->id_token;
  } else {
    address = Settings()->logouturi.value_or(std::string());
  }
  const std::size_t mark = address.find("[IDT]");
  // An address that wants an identity token is of no use without one, so the caller is sent to the
  // login address instead.
  if (address.empty() || (mark != std::string::npos && id_token.empty())) return LoginRedirect(request);
  if (mark != std::string::npos) address.replace(mark, 5, id_token);
  return address;
}

void AuthFront::SignOut(HttpRequest& request) {
  request.output_cookies["rauth"] = MakeExpiredCookie(true, SameSite::kLax);
  request.output_cookies["cauth"] = MakeExpiredCookie(false, SameSite::kLax);
  if (!request.login_token.empty()) (void)site_.login_tokens().Revoke(request.login_token, true, Now());
  const std::string_view session = CookieOf(request, "csession");
  if (!session.empty()) {
    uint64_t id = 0;
    const auto [end, error] = std::from_chars(session.data(), session.data() + session.size(), id, 16);
    // The whole cookie must be a hexadecimal number: "1f" closes session 31, while "1fz" closes
    // none. The cookie itself is expired either way.
    if (error == std::errc() && end == session.data() + session.size()) (void)site_.sessions().CloseSessionById(id);
    request.output_cookies["csession"] = MakeExpiredCookie(true);
  }
}

AuthFront::Step AuthFront::LoginPage(HttpRequest& request, bool keep_alive) {
  TemplatePages* pages = site_.template_pages();
  if (pages == nullptr || !pages->LoadLoginPage()) return Step::kGoOn;
  std::string state;
  bool has_state = false;
  if (const char* given = request.Param("state"); given != nullptr) {
    state = given;
    has_state = true;
  } else if (request.LoginKind() == 0) {
    // On an ordinary path the page asked for becomes the state, so that the form leads back to it.
    // On a login path without a state nothing is known, and the OAUTH value stays "-".
    state = request.raw_path;
    if (!request.raw_query.empty()) {
      state += '?';
      state.append(request.raw_query);
    }
    has_state = true;
  }
  const std::string oauth = has_state ? EncodeCallbackStateOf(state) : std::string("-");
  const bool failed = (identity_.flags & NSquemot::kContextFormLoginFailed) != 0;
  const PlaceholderValues values = {
      {"STATE", HtmlEscape(state)}, {"OAUTH", HtmlEscape(oauth)}, {"ERROR", failed ? "true" : "false"}};
  std::string page;
  if (!FillTemplatePage(*pages, TemplatePage::kLogin, true, values, page)) return Step::kGoOn;
  // A 401 would carry the challenge and make the browser put its own password prompt over the
  // page.
  return AnswerBody(403, request, page, keep_alive);
}

AuthFront::Step AuthFront::Gate(HttpRequest& request, bool keep_alive) {
  const ServerSettings* settings = Settings();
  const bool logout = (request.endpoint_flags & kEndpointLogout) != 0;
  const bool guests = settings != nullptr && settings->Flag(flag::allowguest);
  const bool login_failed =
      request.LoginKind() == kAuthKindForm && (identity_.flags & NSquemot::kContextFormLoginFailed) != 0;
  // A failed form login is told so even where guests may go on.
  if (!logout && guests && login_failed && request.api_path == nullptr) {
    const Step page = LoginPage(request, keep_alive);
    if (page != Step::kGoOn) return page;
    return LoginFailed(400, request, keep_alive);
  }
  // A logout never passes here, even for guests, because the cookies and the session still have to
  // be ended below.
  if (!logout && (guests || identity_.HasUser())) return Step::kGoOn;
  if (settings == nullptr) return Answer(401, request, keep_alive);

  const std::string_view cauth = CookieOf(request, "cauth");
  const bool signed_out = BeginsWith(cauth, 'L') || BeginsWith(cauth, 'O');
  const bool api = request.api_path != nullptr;
  const bool actions = (request.protocol_flags & kProtocolActionsRequest) != 0;
  const uint8_t kind = request.LoginKind();
  if (settings->Flag(flag::debug_web_services) && api) {
    (void)site_.host().Log().LogText(kMsgUnauthorisedApiRequest, UnauthorisedRequestText(request).c_str());
  }
  // An OAuth login that was tried and left no user ends in a 401; sending the browser to the
  // provider again could go round without end.
  if (!api && !logout && !identity_.HasUser() &&
      (identity_.authentication_kind == kAuthKindOauth || identity_.authentication_kind == kAuthKindExternalOauth) &&
      (identity_.flags & NSquemot::kContextAuthenticationTried) != 0) {
    return Answer(401, request, keep_alive);
  }

  const bool has_authuri = settings->authuri && !settings->authuri->empty();
  // True when the server's own login is kept and the provider is not asked. On an ordinary path
  // with another default, a missing cauth keeps it, while a cauth beginning with 'O' goes to the
  // provider unless pref_default_auth is set. An OAuth login path never keeps it.
  const bool keeps_own_login = kind != kAuthKindOauth && (kind != 0 || settings->default_auth != kAuthKindOauth) &&
                               (settings->Flag(flag::pref_default_auth) || !signed_out);
  if (!api && has_authuri && !keeps_own_login) {
    const std::string target = kind == 0 || (!signed_out && !logout) ? LoginRedirect(request) : LogoutTarget(request);
    // LogoutTarget searches by the login token, so the target is worked out before SignOut revokes
    // that token. A target that is too long is refused here too, which leaves the caller's session
    // and cookies untouched.
    if (target.size() >= kRedirectTargetCapacity) return Answer(400, request, keep_alive);
    SignOut(request);
    if (!actions) return Redirect(307, request, target, keep_alive);
    // An actions caller reads its reply as data, so the address comes in a 200 body and not as a
    // redirect.
    const std::string body = "<response auth=\"false\" forward=\"" + HtmlEscape(target) + "\"/>";
    return AnswerBody(200, request, body, keep_alive);
  }
  if (logout) {
    // After a form login the browser holds no credentials to forget: it
    // goes home instead of meeting a password prompt.
    const bool form_login = BeginsWith(cauth, 'F') || LoginTokenKind(request) == kAuthKindForm;
    // The kind of the login token was looked up just above and has to stay there, because this
    // call revokes the token.
    SignOut(request);
    if (form_login) {
      const char* host = request.Header("host");
      const std::string base = BaseAddress((request.endpoint_flags & kEndpointTls) != 0, host != nullptr ? host : "",
                                           OwnName(), local_port_);
      if (!base.empty() && !HasControlCharacter(base)) return Redirect(303, request, base, keep_alive);
    }
  }
  if (!api && (kind == kAuthKindForm || (kind == 0 && settings->default_auth == kAuthKindForm))) {
    const Step page = LoginPage(request, keep_alive);
    // Without a login template the request falls through to the plain refusals below.
    if (page != Step::kGoOn) return page;
  }
  // The challenge asks for a password: not over a connection that would
  // carry it in the clear.
  if (!SecretsAllowed(request)) return AnswerBody(403, request, kPlainSecretPage, keep_alive);
  if (login_failed && !api) return LoginFailed(401, request, keep_alive);
  return Answer(401, request, keep_alive);
}

AuthFront::Step AuthFront::LoginFailed(int status, HttpRequest& request, bool keep_alive) {
  // The head of a 401 carries the challenge and no content lines of its own.
  if (status == 401) {
    request.output_header_lines.emplace("Content-Type: text/html");
  } else {
    request.reply_type = "text/html";
  }
  return AnswerBody(status, request, kLoginFailedPage, keep_alive);
}

uint8_t AuthFront::LoginTokenKind(const HttpRequest& request) {
  LoginTokenUse use;
  // Zero stands for no token or one that is not found, and so matches no login kind.
  if (request.login_token.empty() || !site_.login_tokens().FindLoginToken(request.login_token, Now(), use)) return 0;
  return use.kind;
}

AuthFront::Step AuthFront::Answer(int status, HttpRequest& request, bool keep_alive) {
  request.status_override = static_cast<int16_t>(status);
  return output_.PutHead(status, &request, keep_alive, &site_, true) ? Step::kAnswered : Step::kBroken;
}

AuthFront::Step AuthFront::AnswerBody(int status, HttpRequest& request, std::string_view body, bool keep_alive) {
  request.status_override = static_cast<int16_t>(status);
  // The length is taken before a HEAD request empties the body, so its head announces the same
  // length as the GET would.
  request.reply_length = body.size();
  if ((request.method_flags & kMethodHead) != 0) body = {};
  if (!output_.PutHead(status, &request, keep_alive, &site_, true) || !output_.Put(body)) return Step::kBroken;
  return Step::kAnswered;
}

AuthFront::Step AuthFront::Redirect(int status, HttpRequest& request, std::string target, bool keep_alive) {
  // Some callers test the length earlier, before they change anything; this test covers the rest.
  if (target.size() >= kRedirectTargetCapacity) return Answer(400, request, keep_alive);
  request.redirect_target = std::move(target);
  return Answer(status, request, keep_alive);
}

}  // namespace vantorel
