// The authentication front over a site of the test's own: requests parsed
// from bytes, a hand-built user table with real password digests, recording
// fakes of the outside token cache and of the services, and the caller's
// address chosen by the test. Each request runs the front's steps in the
// order of the request loop; a request that passes them all is "routed".
#include "web/login/auth_front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/service_call.h"
#include "definitions/definition_context.h"
#include "discarding_socket.h"
#include "foundation/buffer/buffer.h"
#include "login_accounts.h"
#include "oauth_cache_fakes.h"
#include "server_core/settings/settings_flags.h"
#include "users/oauth_token_cache.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/login/callback_state.h"
#include "web/login/limited_checks.h"
#include "web/request/http_request.h"
#include "web_site_fixture.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

using test_support::Account;
using test_support::Accounts;
using test_support::Basic;
using test_support::SiteWorld;
using test_support::TableOf;

const uint32_t kLoopback = inet_addr("127.0.0.1");
const uint32_t kRemote = inet_addr("198.51.100.7");
constexpr uint16_t kPort = 8080;
constexpr const char* kBase = "http://docs.example:8080/";

// What the fake cache's RedeemCode answers.
struct ScriptedRedemption {
  // Left at its defaults the script is a refusal without any text from the provider. The callback
  // tests use that for "nothing redeemed", and set answer without redeemed for a refusal that
  // carries the provider's own error.
  bool redeemed = false;
  std::string service;
  std::string answer;
  std::string id_token;
};

// Stands in for the token cache so that no provider is contacted. Redemptions and stores go into
// one list, which lets a test compare both their arguments and their order in a single equality.
class RecordingTokens final : public OAuthTokenCache {
 public:
  explicit RecordingTokens(UserContext& context) : OAuthTokenCache(context) {}
  RedeemedCode RedeemCode(std::string_view profile, std::string_view code, std::string_view redirect_base,
                          std::optional<int64_t> user_key, std::string_view code_verifier) override {
    calls.push_back("redeem " + std::string(profile) + " " + std::string(code) + " " + std::string(redirect_base) +
                    (user_key ? " for " + std::to_string(*user_key) : ""));
    // The verifier belongs to one pending login and differs from run to run, so it is kept out of
    // `calls`, whose strings are compared exactly. Tests check it through PkceChallenge against
    // the challenge of the login they began.
    verifiers.emplace_back(code_verifier);
    RedeemedCode answer;
    answer.redeemed = redeem.redeemed;
    answer.service = redeem.service;
    answer.answer = redeem.answer;
    answer.id_token = redeem.id_token;
    return answer;
  }
  // The session value is made at run time, so only its presence is recorded: "store google 1
  // session" for a login, "store github 1" for a linked account. The answer is false in both
  // cases, and the tests still expect the 303 of a successful login or link.
  bool Store(std::string_view profile, std::string_view user_id, std::string_view session,
             RedeemedCode& /*code*/) override {
    calls.push_back("store " + std::string(profile) + " " + std::string(user_id) + (session.empty() ? "" : " session"));
    return false;
  }
  // The session asked for is ignored, and the scripted value is returned as it stands. With the
  // default, an empty optional, the front finds no outside session for a logout and has to fall
  // back to the settings.
  std::optional<SessionLogout> FindBySession(std::string_view /*session*/) override { return logout; }

  ScriptedRedemption redeem;
  std::optional<SessionLogout> logout;
  std::vector<std::string> calls;
  std::vector<std::string> verifiers;  // of each redemption
};

// Plays the service that maps a provider's answer to a user and the one that validates bearer
// tokens. Both calls end in ExecuteServiceCall, which records who called what with which body and
// then replies with the scripted text and result.
class RecordingServices final : public ServiceCallExecutor {
 public:
  ServiceCallResult ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                       const ServiceCallFrame& frame) override {
    // The caller in the frame is the user the front runs the service as, not the one who is
    // logging in. Front sets auth_user to 5, so a mapping call reads "mapuser as 5: " followed by
    // the body; -1 stands for a caller without a user entry.
    const auto* entry = dynamic_cast<const UserEntry*>(frame.caller.user_entry);
    // The body is copied by its length and not up to a terminating zero. A request without a body
    // has a null pointer here and is recorded with an empty text.
    const std::string body = request.body != nullptr
                                 ? std::string(request.body.get(), static_cast<std::size_t>(request.content_length))
                                 : "";
    calls.push_back(NSquemot::ToUtf8(request.api_path->name()) + " as " +
                    std::to_string(entry != nullptr ? entry->key() : -1) + ": " + body);
    // The front's calls are requests of their own, of the service kind.
    kinds.push_back(request.api_path->kind());
    (void)output.AppendStdString(answer);
    // The text is appended before the result is looked at, so a failed call carries its text too.
    // The callback test relies on that: "mapping <failed>" with kFailed must show up, escaped, on
    // the error page.
    return result;
  }
  // Calls of this kind fail and leave no trace in `calls`, so a front that took this way instead
  // of ExecuteServiceCall would fail the tests that expect a recorded call.
  ServiceCallResult ExecuteInProcessCall(std::u16string_view /*name*/, std::string_view /*body*/,
                                         NSquemot::RequestContext& /*caller*/, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    return ServiceCallResult::kFailed;
  }
  ServiceCallResult result = ServiceCallResult::kDone;
  std::string answer;
  std::vector<std::string> calls;
  std::vector<uint8_t> kinds;
};

// Takes the whole of each write and reports it as sent, so the front never meets a partial write.
// Successive writes are joined in `text`, which therefore holds the complete answer, head and
// body, once the output has been flushed.
class CapturingSocket final : public DiscardingSocket {
 public:
  int Write(const char* bytes, int length) override {
    text.append(bytes, static_cast<std::size_t>(length));
    return length;
  }
  std::string text;
};

// What one run of the front left behind. A test usually needs both sides of it: the bytes the
// browser would get, and the identity that the rest of the request loop would work with.
struct FrontOutcome {
  std::string answer;  // what was sent
  bool routed = false;
  // Zero is a real key, used by the lone user's test, so "nobody" has to be -1. A check for a
  // bound user must compare with >= 0 and not treat the number as a truth value.
  int64_t user = -1;                           // the bound user's key
  // Filled from the request's output cookies and holding bare values. Attributes such as Secure,
  // SameSite or Path are not here and have to be looked for in `answer` with Has.
  std::map<std::string, std::string> cookies;  // set in the answer, by name
  int status() const { return test_support::StatusOf(answer); }
  bool Has(const std::string& fragment) const { return answer.find(fragment) != std::string::npos; }
};

// One site with its users; `tune` changes the settings before the site
// reads them.
class Front {
 public:
  // Builds the site in a fixed order: default settings, pages, then `tune`, then the objects that
  // take the settings, then the pointers in the host, and the listeners last. A test that needs
  // other settings must pass them through `tune`; an empty function is allowed and skipped.
  explicit Front(const std::function<void(ServerSettings&)>& tune = {},
                 const std::vector<Account>& accounts = Accounts()) {
    ServerSettings& settings = *world.settings;
    settings.authentication = kAuthenticationHeader | kAuthenticationXml | kAuthenticationCookie | kAuthenticationOauth;
    settings.default_auth = 1;
    settings.auth_user = 5;
    settings.authmessage = "Docs";
    (void)world.directory.Write("login.htm", "<form>S=<!--STATE--> O=<!--OAUTH--> E=<!--ERROR--></form>\n");
    (void)world.directory.Write("access-denied.htm", "<p>[ERROR]</p><p>[GET]</p>\n");
    // Runs after the defaults so that it can override them, and before the next line copies
    // `authentication` into the user context. A change made later would leave the settings and the
    // user manager with different sets of methods.
    if (tune) tune(settings);
    users_context.methods = settings.authentication;
    users_context.log = &world.log;
    users = std::make_unique<UserManager>(users_context);
    users->ReplaceTable(TableOf(accounts));
    tokens = std::make_unique<RecordingTokens>(users_context);
    definitions = std::make_unique<DefinitionContext>(settings, definitions_log);
    // The host gets plain pointers to objects that Front owns. The user manager serves two roles
    // and is entered twice; a test that swaps one of these objects, as RealCacheLogin does with
    // the token cache, has to overwrite the pointer after this constructor.
    world.host->users = users.get();
    world.host->user_manager = users.get();
    world.host->definitions = definitions.get();
    world.host->external_tokens = tokens.get();
    world.host->service_calls = &services;
    EXPECT_TRUE(world.web->SetUpListeners());
  }
  // Members are destroyed in reverse order of declaration, so the users, tokens and services go
  // before `world`. Stopping the web site here, while they all still exist, keeps it from reaching
  // them through the host's pointers afterwards.
  ~Front() { world.web->Stop(); }

  // Sent unchanged and without a check, so a test can put a malformed value here. The default
  // names the same host and port as kBase, which the redirect expectations depend on.
  std::string host = "docs.example:8080";  // the Host value Run sends

  // Runs the front over one request (the head without Host, which is
  // added) from `peer`; `prepare` changes the parsed request first.
  FrontOutcome Run(const std::string& head, const std::string& body = {}, uint32_t peer = kLoopback, bool tls = false,
                   const std::function<void(HttpRequest&)>& prepare = {}) {
    // The head must consist of complete lines and must not contain the closing blank line: Host
    // and Content-Length are added behind it, and the blank line after them. A head without its
    // last CRLF would merge its last line with Host.
    std::string bytes = head + "Host: " + host + "\r\n";
    // An empty body sends no Content-Length at all rather than a zero. A POST case that is meant
    // to have a body must therefore pass at least a few bytes.
    if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    HttpRequestQueue queue;
    PendingInput pending;
    uint8_t keep_alive = 0;
    // A fresh identity for each run, so no user is carried over from an earlier request by this
    // object. What does persist between runs of one Front is the site's state: login tokens,
    // pending logins, the failure counts and the log.
    NSquemot::RequestContext identity(users.get());
    (void)ParseRequest(world.web->request_site(), bytes.data(), static_cast<int64_t>(bytes.size()), queue, nullptr,
                       identity, nullptr, pending, keep_alive);
    FrontOutcome outcome;
    // An ASSERT macro returns without a value and cannot be used in a function that returns an
    // outcome. The failure is recorded here instead, and the next line leaves before the null
    // pointer is used.
    EXPECT_NE(queue.Front(), nullptr);
    if (queue.Front() == nullptr) return outcome;
    HttpRequest& request = *queue.Front();
    // No TLS connection takes place; the flag alone tells the front that the request came over
    // one. That is enough to test the rules for secrets and the Secure attribute.
    if (tls) request.endpoint_flags |= kEndpointTls;
    // Comes after parsing and the TLS flag and before the first step of the front, so a test can
    // set what the parser leaves unset in this site, such as the zone fields, and the front sees
    // it from the start.
    if (prepare) prepare(request);
    CapturingSocket socket;
    std::vector<char> buffer(1 << 16);
    std::size_t cursor = 0;
    // Output collects in the 64 KiB buffer, with `cursor` shared by reference as the fill
    // position, and reaches the socket when flushed. Socket, buffer and cursor are declared first
    // because they must outlive the output that uses them.
    ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = peer;
    AuthFront front(*world.web, output, identity, address, kPort);
    front.PreAuthenticate(request);
    AuthFront::Step step = AuthFront::Step::kGoOn;
    // The token endpoint authenticates clients rather than users, so it has one guard of its own
    // in place of BeforeGate, the zone's user and the gate. PreAuthenticate has already run for
    // both branches.
    if ((request.endpoint_flags & kEndpointOauthToken) != 0) {
      step = front.GuardTokenEndpoint(request, false);
    } else {
      step = front.BeforeGate(request, false);
      // When BeforeGate has answered, for example with a login redirect, the rest is skipped, or a
      // second answer would follow the first. Otherwise the zone's user is bound before the gate,
      // so that a request without credentials of its own can still pass it.
      if (step == AuthFront::Step::kGoOn) {
        front.BindZoneUser(request);
        step = front.Gate(request, false);
      }
    }
    // Runs whether the request was routed or answered, and before the cookies and the identity are
    // read below.
    front.EndPass();
    // Until this flush a short answer may sit wholly in the buffer, and socket.text would be empty
    // or cut off.
    EXPECT_TRUE(output.Flush());
    outcome.answer = socket.text;
    outcome.routed = step == AuthFront::Step::kGoOn;
    for (const auto& [name, cookie] : request.output_cookies) outcome.cookies[name] = cookie.value;
    // The identity is local to this function, so the key is copied out here. No user entry, or one
    // of another type, leaves the outcome at -1.
    if (const auto* entry = dynamic_cast<const UserEntry*>(identity.user_entry); entry != nullptr) {
      outcome.user = entry->key();
    }
    // Last chance to look at what the identity holds: it is destroyed when Run returns, and its
    // holds on tokens go with it. A pointer taken here is usable later only if something else
    // keeps the object.
    if (inspect_identity) inspect_identity(identity);
    return outcome;
  }

  // Sees the request's identity after the front, before it goes.
  std::function<void(NSquemot::RequestContext&)> inspect_identity;

  // The order of these members matters. `world` and `users_context` are used by the user manager,
  // the tokens and the definitions, so they are declared before them and destroyed after them.
  SiteWorld world;
  test_support::LoginUsers users_context;
  std::unique_ptr<UserManager> users;
  std::unique_ptr<RecordingTokens> tokens;
  RecordingServices services;
  test_support::CapturedLog definitions_log;
  std::unique_ptr<DefinitionContext> definitions;
};

// A pending outside login begun by hand, as the login redirect begins one,
// and the query and cookie its callback brings.
struct PendingFrontLogin {
  // The same nonce has to come back twice, as the `state` parameter and in the login-state cookie.
  // The callback is accepted only if both name this pending login.
  std::string nonce;
  std::string challenge;  // of the verifier the redemption must send
  // A complete line with its CRLF, so that it can be appended to a request head as it is.
  std::string cookie;     // the head line
};

// Puts the record straight into the site's pending logins, without a first request through the
// gate. The profile must be the one the callback path names, and `redirect` is the address that
// the redemption must later repeat. The default is the address that the front registers itself for
// kBase.
PendingFrontLogin BeginFrontLogin(Front& front, const std::string& profile, const std::string& return_state,
                                  const std::string& redirect = std::string(kBase) + "login") {
  PendingFrontLogin login;
  const LoginStateStart start = front.world.web->login_states().Begin(profile, redirect, return_state);
  login.nonce = start.nonce;
  login.challenge = start.challenge;
  login.cookie = "Cookie: " + std::string(kLoginStateCookie) + "=" + login.nonce + "\r\n";
  return login;
}

// The value behind `name` up to the next '&', '"', ';' or line end.
std::string ValueBehind(const std::string& text, const std::string& name) {
  // Pass the name with its "=". Searching for "code_challenge=" then cannot stop at
  // "code_challenge_method=", which differs before the equals sign.
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + name.size();
  // The ampersand ends the value in a plain address and in an XML-escaped one alike: from
  // "code_challenge=abc&amp;code_challenge_method=S256" the result is "abc". Without a delimiter
  // the value runs to the end of the text.
  const std::size_t end = text.find_first_of("&\";\r\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The login the front began with its redirect, taken from the site's
// pending logins by the nonce of the login-state cookie: the answer with
// the nonce replaced by the record's return state and the challenge, once
// checked against the record's verifier, by "[C]". Nothing when no login
// was begun.
struct BegunFrontLogin {
  // Empty when the answer set no login-state cookie, cleared it, or named a login that is not
  // pending for the profile "auth". In these cases `answer` is the text as it was sent.
  std::optional<LoginStateRecord> record;
  std::string answer;
};

// The nonce and the challenge are new in each login, so an answer can be compared with a fixed
// text only after this replacement. Taking the record spends it: call this once per login, and not
// when the callback is still to be run.
BegunFrontLogin TakeBegunLogin(Front& front, const FrontOutcome& outcome) {
  BegunFrontLogin begun;
  begun.answer = outcome.answer;
  const auto cookie = outcome.cookies.find(std::string(kLoginStateCookie));
  // An empty value means that the answer clears the cookie, as a finished callback does, and not
  // that a login has begun.
  if (cookie == outcome.cookies.end() || cookie->second.empty()) return begun;
  const std::string nonce = cookie->second;
  begun.record = front.world.web->login_states().Take(nonce, "auth");
  if (!begun.record) return begun;
  const std::string challenge = ValueBehind(outcome.answer, "code_challenge=");
  EXPECT_EQ(challenge, PkceChallenge(begun.record->verifier));
  // Each pass searches from the beginning, so the loop ends only because the return text does not
  // contain the nonce. With the return state "-", "back=<nonce>&x=1" becomes "back=-&x=1".
  for (std::size_t at = begun.answer.find(nonce); at != std::string::npos; at = begun.answer.find(nonce)) {
    begun.answer.replace(at, nonce.size(), begun.record->return_text);
  }
  // An empty challenge has to be excluded: find would report a match for the empty string at
  // position 0 on each pass, and the loop would not end.
  for (std::size_t at = begun.answer.find(challenge); !challenge.empty() && at != std::string::npos;
       at = begun.answer.find(challenge)) {
    begun.answer.replace(at, challenge.size(), "[C]");
  }
  return begun;
}

// Issues a login token of the form kind directly, without a form login, and so without touching
// the failure limiter or setting cookies. The result can be sent as the rauth cookie at once; key
// 1 is the user "ann" in these tests.
std::string LoginTokenFor(Front& front, uint64_t key) {
  LoginIdentity identity;
  identity.user_key = key;
  return front.world.web->login_tokens()
      .Issue(kAuthKindForm, identity, front.world.web->Now(), nullptr, nullptr, false)
      .token;
}

// The cauth cookie decides whether credentials are looked at. With LOGOUT both the token and Basic
// are ignored, and the answer sets UNKNOWN; a login path ignores Basic in the same way until the
// browser brings UNKNOWN back. So a second request with the same credentials gets in, after the
// user was asked once.
TEST(AuthFront, PreAuthenticationBindsTheCallerFromItsCredentials) {
  Front front;
  const std::string token = LoginTokenFor(front, 1);
  struct Case {
    const char* what;
    std::string head;
    int64_t user;           // -1: none
    const char* cauth_set;  // the cauth cookie set for the answer; null: none
  };
  const Case cases[] = {
      {"right Basic", "GET /a.htm HTTP/1.1\r\n" + Basic("ann:Ann-pass-1"), 1, "BASIC"},
      {"the login name in any case", "GET /a.htm HTTP/1.1\r\n" + Basic("ANN:Ann-pass-1"), 1, "BASIC"},
      {"wrong Basic", "GET /a.htm HTTP/1.1\r\n" + Basic("ann:wrong"), -1, nullptr},
      {"login token", "GET /a.htm HTTP/1.1\r\nCookie: rauth=" + token + "\r\n", 1, nullptr},
      {"signed out: the login token is not used",
       "GET /a.htm HTTP/1.1\r\nCookie: cauth=LOGOUT; rauth=" + token + "\r\n", -1, "UNKNOWN"},
      {"signed out: nor Basic", "GET /a.htm HTTP/1.1\r\nCookie: cauth=LOGOUT\r\n" + Basic("ann:Ann-pass-1"), -1,
       "UNKNOWN"},
      {"a login path asks again unless no login is in progress", "GET /logon HTTP/1.1\r\n" + Basic("ann:Ann-pass-1"),
       -1, "UNKNOWN"},
      {"a login path with no login in progress",
       "GET /logon HTTP/1.1\r\nCookie: cauth=UNKNOWN\r\n" + Basic("ann:Ann-pass-1"), 1, nullptr},
      {"query credentials", "GET /a.htm?AUTH=GET&uid=ann&pwd=Ann-pass-1 HTTP/1.1\r\n", 1, "BASIC"},
      {"no credentials", "GET /a.htm HTTP/1.1\r\n", -1, nullptr},
  };
  for (const Case& c : cases) {
    const FrontOutcome outcome = front.Run(c.head);
    EXPECT_EQ(outcome.user, c.user) << c.what << "\n" << outcome.answer;
    // Whether a bound user is routed depends on the text of `what`: a case that contains "login
    // path" is expected to be answered with a redirect instead. Keep these words when renaming
    // such a case, and out of the others.
    EXPECT_EQ(outcome.routed, c.user >= 0 && std::string_view(c.what).find("login path") == std::string_view::npos)
        << c.what;
    if (c.cauth_set != nullptr) {
      // Cases that name a value check it; the others leave the cookie alone. The count comes first
      // because `at` would throw for a cookie that was not set.
      EXPECT_EQ(outcome.cookies.count("cauth") != 0 ? outcome.cookies.at("cauth") : "", c.cauth_set) << c.what;
    }
    if (c.user < 0) {
      EXPECT_EQ(outcome.status(), 401) << c.what;
      EXPECT_TRUE(outcome.Has("WWW-Authenticate: basic realm=\"Docs\"")) << c.what << "\n" << outcome.answer;
    }
  }
  // The login path with a bound user goes home.
  const FrontOutcome home = front.Run("GET /logon HTTP/1.1\r\nCookie: cauth=UNKNOWN\r\n" + Basic("ann:Ann-pass-1"));
  EXPECT_EQ(home.status(), 303);
  EXPECT_TRUE(home.Has(std::string("Location: ") + kBase + "\r\n")) << home.answer;
}

// With one user in the table, a request from this host is bound to that user even with
// cauth=LOGOUT and no password. From elsewhere the same request gets the challenge over TLS and a
// plain 403 without it. The user's key is 0, the first possible one.
TEST(AuthFront, ALoneUserLogsInWithoutCredentialsOnlyOnThisHost) {
  Front front({}, {{0, u"solo", u"Solo-pass"}});
  for (const auto& [peer, tls, user, status] :
       {std::tuple{kLoopback, false, 0, 0}, std::tuple{kRemote, true, -1, 401}, std::tuple{kRemote, false, -1, 403}}) {
    const FrontOutcome outcome = front.Run("GET /a.htm HTTP/1.1\r\nCookie: cauth=LOGOUT\r\n", {}, peer, tls);
    EXPECT_EQ(outcome.user, user) << outcome.answer;
    // Status 0 in the table means that the request was routed and that its status is not checked.
    if (status != 0) {
      EXPECT_EQ(outcome.status(), status) << outcome.answer;
    }
  }
}

// One case for each way a secret can arrive: header, query, XML body, form body and the token
// endpoint. The cases check the rule of transport and not the login, so where a request is allowed
// they ask for anything but 403; "grant_type=x", for one, is not meant to succeed.
TEST(AuthFront, SecretsTravelOnlyOverTlsOrFromThisHost) {
  struct Case {
    const char* what;
    std::string head;
    std::string body;
  };
  const Case cases[] = {
      {"Basic", "GET /a.htm HTTP/1.1\r\n" + Basic("ann:Ann-pass-1"), {}},
      {"query credentials", "GET /a.htm?AUTH=GET&uid=ann&pwd=Ann-pass-1 HTTP/1.1\r\n", {}},
      {"actions credentials", "POST /solve HTTP/1.1\r\n", R"(<actions usr="ann" psw="Ann-pass-1"/>)"},
      {"form login", "POST /login/form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "username=ann&password=Ann-pass-1"},
      {"client secret at the token endpoint", "POST /auth/token HTTP/1.1\r\n",
       "grant_type=client_credentials&client_id=c&client_secret=s"},
      {"Basic at the token endpoint", "POST /auth/token HTTP/1.1\r\n" + Basic("client:secret"), "grant_type=x"},
  };
  for (const bool allowed : {false, true}) {
    // A new site for each setting of the flag, so the limiter starts from zero. The cases of one
    // setting share the site, which lets the check at the end of the loop cover them together.
    Front front([&](ServerSettings& settings) { settings.SetFlag(flag::allow_plain_secrets, allowed); });
    for (const Case& c : cases) {
      const FrontOutcome remote = front.Run(c.head, c.body, kRemote);
      if (allowed) {
        EXPECT_NE(remote.status(), 403) << c.what << "\n" << remote.answer;
        continue;
      }
      EXPECT_EQ(remote.status(), 403) << c.what << "\n" << remote.answer;
      EXPECT_TRUE(remote.Has("allow_plain_secrets")) << c.what;
      EXPECT_FALSE(remote.Has("WWW-Authenticate")) << c.what;
      EXPECT_FALSE(remote.Has("Set-Cookie: rauth")) << c.what;
      EXPECT_EQ(remote.user, -1) << c.what;
      // With the flag off there are two ways in: TLS from the remote address, and plain from this
      // host. Both runs use the same request that was just refused, so the difference lies in the
      // transport or the address alone.
      for (const bool tls : {true, false}) {
        const FrontOutcome safe = front.Run(c.head, c.body, tls ? kRemote : kLoopback, tls);
        EXPECT_NE(safe.status(), 403) << c.what << " tls " << tls << "\n" << safe.answer;
      }
    }
    // Refused secrets were neither checked nor counted.
    EXPECT_EQ(front.world.web->login_limiter().RefusedFor("ann", kRemote, front.world.web->Now()), 0);
  }
  // Without credentials a remote plain caller is not asked for a password.
  Front front;
  const FrontOutcome challenge = front.Run("GET /a.htm HTTP/1.1\r\n", {}, kRemote);
  EXPECT_EQ(challenge.status(), 403);
  EXPECT_FALSE(challenge.Has("WWW-Authenticate"));
  EXPECT_EQ(front.Run("GET /a.htm HTTP/1.1\r\n", {}, kRemote, true).status(), 401);
}

// After a good login the target comes from the `state` field or, in the cases without one, from
// the Referer. Targets that would lead back to a login or logout, or that hold control characters,
// are replaced by the site's root instead of being refused; an overlong one is refused with 400
// and no login cookie.
TEST(AuthFront, FormLogin) {
  Front front([](ServerSettings& settings) { settings.default_auth = 2; });
  const std::string form = "POST /login/form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* what;
    std::string extra_head;
    std::string body;
    int status;
    std::string expect;  // a fragment of the answer
  };
  // Longer than the 1023 bytes that a target may have, and made of letters so that nothing but the
  // length can be the cause of the 400.
  const std::string long_state(1100, 'a');
  // The bodies are form-encoded: "docs/a.htm%3Fx%3D1" decodes to "docs/a.htm?x=1" and comes back
  // behind kBase. The comparison with login paths concerns the whole path, so "logout" goes home
  // while "docs/logout" is kept.
  const Case cases[] = {
      {"state", "", "username=ann&password=Ann-pass-1&state=docs/a.htm%3Fx%3D1", 303,
       std::string("Location: ") + kBase + "docs/a.htm?x=1\r\n"},
      {"state login.htm goes home", "", "username=ann&password=Ann-pass-1&state=login.htm", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"the unreplaced marker goes home", "", "username=ann&password=Ann-pass-1&state=%3C!--STATE--%3E", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"referer of this site", std::string("Referer: ") + kBase + "docs/b.htm\r\n", "username=ann&password=Ann-pass-1",
       303, std::string("Location: ") + kBase + "docs/b.htm\r\n"},
      {"referer of the login page goes home", std::string("Referer: ") + kBase + "login.htm\r\n",
       "username=ann&password=Ann-pass-1", 303, std::string("Location: ") + kBase + "\r\n"},
      {"a control character goes home", "", "username=ann&password=Ann-pass-1&state=a%0D%0ASet-Cookie:x", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"a target over 1023 bytes", "", "username=ann&password=Ann-pass-1&state=" + long_state, 400, "400 Bad Request"},
      {"wrong password", "", "username=ann&password=nope&state=%22%3E%3Cscript%3E", 403,
       "S=&quot;&gt;&lt;script&gt; O="},
      {"missing password", "", "username=ann", 403, "E=true"},
      {"cross-site origin", "Origin: https://evil.example\r\n", "username=ann&password=Ann-pass-1", 403,
       "Content-Length: 0"},
      {"same-site origin on another port", "Origin: https://docs.example\r\n", "username=ann&password=Ann-pass-1", 303,
       std::string("Location: ") + kBase + "\r\n"},
      // A login or logout path as the target would ask again or sign out.
      {"state naming the logout goes home", "", "username=ann&password=Ann-pass-1&state=logout", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"state naming the form login path goes home", "", "username=ann&password=Ann-pass-1&state=%2Flogin%2Fform%3Fx",
       303, std::string("Location: ") + kBase + "\r\n"},
      {"state naming the login path goes home", "", "username=ann&password=Ann-pass-1&state=logon", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"state naming an outside login goes home", "", "username=ann&password=Ann-pass-1&state=logon/google", 303,
       std::string("Location: ") + kBase + "\r\n"},
      {"referer of the logout goes home", std::string("Referer: ") + kBase + "logout\r\n",
       "username=ann&password=Ann-pass-1", 303, std::string("Location: ") + kBase + "\r\n"},
      {"referer of the form login path goes home", std::string("Referer: ") + kBase + "login/form?state=x\r\n",
       "username=ann&password=Ann-pass-1", 303, std::string("Location: ") + kBase + "\r\n"},
      {"a page named like a login path is kept", "", "username=ann&password=Ann-pass-1&state=docs/logout", 303,
       std::string("Location: ") + kBase + "docs/logout\r\n"},
  };
  for (const Case& c : cases) {
    // The cases share one site and with it the count of failures for "ann". Wrong passwords in
    // this table must stay below the ten after which the limiter test sees 429, or later good
    // logins would be refused.
    const FrontOutcome outcome = front.Run(form + c.extra_head, c.body);
    EXPECT_EQ(outcome.status(), c.status) << c.what << "\n" << outcome.answer;
    EXPECT_TRUE(outcome.Has(c.expect)) << c.what << "\n" << outcome.answer;
    if (c.status == 303) {
      EXPECT_TRUE(outcome.Has("Set-Cookie: rauth=")) << c.what;
      // A caller without the cookie keeps the one the pass set.
      EXPECT_TRUE(outcome.Has("Set-Cookie: cauth=UNKNOWN")) << c.what;
      EXPECT_TRUE(outcome.Has("SameSite=Lax")) << c.what;
      // These requests are plain HTTP from this host. A browser returns a Secure cookie over
      // secure connections only, so the attribute here would lose the login at once.
      EXPECT_FALSE(outcome.Has("Secure")) << c.what;
    } else {
      EXPECT_FALSE(outcome.Has("Set-Cookie: rauth=")) << c.what;
    }
  }
  const FrontOutcome failed = front.Run(form, "username=ann&password=nope");
  EXPECT_TRUE(failed.Has("E=true")) << failed.answer;
  // With no login in progress the login names its kind.
  const FrontOutcome named = front.Run(form + "Cookie: cauth=UNKNOWN\r\n", "username=ann&password=Ann-pass-1");
  EXPECT_EQ(named.status(), 303) << named.answer;
  EXPECT_EQ(named.cookies.at("cauth"), "FORM") << named.answer;
  // Over TLS the login cookie is Secure.
  EXPECT_TRUE(front.Run(form, "username=ann&password=Ann-pass-1", kRemote, true).Has("; Secure"));
}

// The address a login sends the browser to names the Host only when it is a
// plain host[:port]; otherwise the site's own name, or no address at all.
TEST(AuthFront, ThePostLoginAddressNamesOnlyAValidHost) {
  // A Host that does not parse as a name or bracketed address with an optional numeric port is not
  // repeated in the answer. The front then takes the site's own name from the host table, with
  // port 8080 added, and answers 400 if the table has no usable name.
  struct Case {
    const char* host;
    // Entries of the host table. A pattern accepts hosts but cannot serve as an address: of "*",
    // "*.example" and "docs.example" the last one is used, and "*" alone leaves nothing to
    // redirect to.
    std::vector<std::string> site_names;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"docs.example:8080", {"*"}, 303, kBase},
      {"[::1]:8080", {"*"}, 303, "http://[::1]:8080/"},
      {"evil.example/foo?", {"*", "*.example", "docs.example"}, 303, kBase},
      {"evil.example:80x", {"docs.example"}, 303, kBase},
      {"evil.example@x", {"docs.example"}, 303, kBase},
      {"[::1", {"docs.example"}, 303, kBase},
      {"evil.example/foo?", {"*"}, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Front front([&](ServerSettings& settings) {
      settings.default_auth = 2;
      for (const std::string& name : c.site_names) settings.host_table[name].accepted = true;
    });
    front.host = c.host;
    const FrontOutcome outcome =
        front.Run("POST /login/form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                  "username=ann&password=Ann-pass-1");
    EXPECT_EQ(outcome.status(), c.status) << outcome.answer;
    if (c.status == 303) EXPECT_TRUE(outcome.Has("Location: " + c.location + "\r\n")) << outcome.answer;
    // Looks through the whole answer, so a refused Host may not show up in a header, a cookie or
    // the page text either.
    EXPECT_FALSE(outcome.Has("evil")) << outcome.answer;
  }
}

// Two settings decide the answer to a failed login. With a login page it is that page, with 403
// and E=true, whether guests are allowed or not. Without one the built-in page is sent, with 401
// and a challenge, or with 400 where guests are allowed and no challenge is wanted.
TEST(AuthFront, AFailedFormLoginIsToldSoWithOrWithoutALoginPage) {
  struct Case {
    bool guests;
    bool login_page;
    int status;
    std::string expect;
  };
  const Case cases[] = {
      {false, true, 403, "E=true"},
      {false, false, 401, std::string(kLoginFailedPage)},
      {true, true, 403, "E=true"},
      {true, false, 400, std::string(kLoginFailedPage)},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) { settings.SetFlag(flag::allowguest, c.guests); });
    // The constructor of Front has written login.htm, so the cases without a page delete it again
    // before the first request. ASSERT stops the test if that fails, since the results would then
    // be those of the other case.
    if (!c.login_page) ASSERT_EQ(std::remove((front.world.directory / "login.htm").c_str()), 0);
    const std::string what =
        std::string("guests ") + (c.guests ? "on" : "off") + ", login page " + (c.login_page ? "on" : "off");
    // A wrong password and a missing one must get the same answer.
    for (const char* body : {"username=ann&password=nope", "username=ann"}) {
      const FrontOutcome outcome =
          front.Run("POST /login/form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n", body);
      EXPECT_EQ(outcome.status(), c.status) << what << "\n" << outcome.answer;
      EXPECT_TRUE(outcome.Has(c.expect)) << what << "\n" << outcome.answer;
      EXPECT_TRUE(outcome.Has("Content-Type: text/html")) << what << "\n" << outcome.answer;
      EXPECT_FALSE(outcome.routed) << what;
      EXPECT_EQ(outcome.user, -1) << what;
      // Only a site without guests asks for Basic credentials.
      EXPECT_EQ(outcome.Has("WWW-Authenticate"), c.status == 401) << what;
    }
  }
}

// Ten wrong passwords are answered with the usual 401, and the eleventh request gets 429 although
// its password is right. The limit is thus looked at before the password, and a refused caller
// does not learn whether the password was correct.
TEST(AuthFront, RepeatedFailuresAreRefusedWithRetryAfter) {
  Front front;
  const auto basic = [&](const char* credentials) { return front.Run("GET /a.htm HTTP/1.1\r\n" + Basic(credentials)); };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(basic("ann:wrong").status(), 401) << i;
  const FrontOutcome refused = basic("ann:Ann-pass-1");
  EXPECT_EQ(refused.status(), 429) << refused.answer;
  EXPECT_TRUE(refused.Has("429 Too Many Requests"));
  EXPECT_TRUE(refused.Has("Retry-After: "));
  EXPECT_EQ(refused.user, -1);
  // The form login of that name is refused too; another name is checked.
  const FrontOutcome form =
      front.Run("POST /login/form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                "username=Ann&password=Ann-pass-1");
  EXPECT_EQ(form.status(), 429);
  // Comes from the same address as the refused requests. The limit reached for "ann" must not lock
  // out other users behind that address.
  EXPECT_EQ(basic("pat:Pat-pass-3").user, 3);
  // Two requests were refused by now, one with Basic and one with the form, but the log has a
  // single line for the trip. It names the login name and the address.
  const std::vector<std::string> trips = front.world.log.Texts(kMsgLoginLimitTripped);
  ASSERT_EQ(trips.size(), 1U);
  EXPECT_EQ(trips[0], "name: ann, address: 127.0.0.1");
  // "wrong" was the password in the failed attempts; a tried password must not reach the log.
  EXPECT_FALSE(front.world.log.Contains("wrong"));
  // A shorter window frees the name.
  FailedLoginLimits shorter;
  // With a window of zero seconds the failures already counted no longer matter, so the test does
  // not have to wait or move a clock.
  shorter.window_seconds = 0;
  front.world.web->login_limiter().SetLimits(shorter);
  EXPECT_EQ(basic("ann:Ann-pass-1").user, 1);
}

// Which login a caller without a user is sent to. default_auth picks Basic with 1, the login page
// with 2 and the outside login with 3; the cauth cookie, the path and the kind of request can
// override it. Browsers are redirected, an actions request gets the address inside an XML reply,
// and an API request gets a plain challenge.
TEST(AuthFront, TheGateOverLoginKindsDefaultsAndOutsideLogin) {
  // [GET] is the place for the return state. What goes out there is the nonce of the pending
  // login, and TakeBegunLogin puts the state itself back for the comparison.
  const std::string authuri = "https://idp.example/login?back=[GET]&x=1";
  // The path and the query are encoded together here, as one return state for "docs/a.htm?q=~>".
  // Requests without a page to come back to, such as the root or the login path itself, have "-"
  // instead.
  const std::string get_state = EncodeCallbackState("docs/a.htm", "q=~>");
  struct Case {
    const char* what;
    uint8_t default_auth;
    // Concerns a browser that has signed out or was logged in outside: with the flag it gets the
    // default login, 401 in the case here, and without it the redirect to authuri.
    bool pref_default_auth;
    bool with_authuri;
    std::string head;
    int status;
    // Compared with the answer after TakeBegunLogin's replacements, hence "[C]" for the challenge.
    // In the actions case the address stands inside an XML attribute, so its ampersands are
    // expected as &amp;.
    std::string expect;
  };
  const Case cases[] = {
      {"no kind, Basic by default", 1, false, false, "GET /docs/a.htm HTTP/1.1\r\n", 401,
       "WWW-Authenticate: basic realm=\"Docs\""},
      {"no kind, form by default: the login page", 2, false, false, "GET /docs/a.htm?q=~%3E HTTP/1.1\r\n", 403,
       "S=docs/a.htm?q=~%3E O=" + EncodeCallbackStateOf("docs/a.htm?q=~%3E") + " E=false"},
      {"no kind, outside login by default", 3, false, true, "GET /docs/a.htm?q=~> HTTP/1.1\r\n", 307,
       "Location: https://idp.example/login?back=" + get_state +
           "&x=1&code_challenge=[C]&code_challenge_method=S256\r\n"},
      {"no kind, a Basic site with authuri keeps its own login", 1, false, true, "GET /docs/a.htm HTTP/1.1\r\n", 401,
       "WWW-Authenticate"},
      {"signed out: to the outside login", 1, false, true, "GET /docs/a.htm?q=~> HTTP/1.1\r\nCookie: cauth=LOGOUT\r\n",
       307,
       "Location: https://idp.example/login?back=" + get_state +
           "&x=1&code_challenge=[C]&code_challenge_method=S256\r\n"},
      {"signed out, preferring the default login", 1, true, true, "GET /docs/a.htm HTTP/1.1\r\nCookie: cauth=OAUTH\r\n",
       401, "WWW-Authenticate"},
      {"the outside login path gives no return state", 1, false, true, "GET /login/oauth HTTP/1.1\r\n", 307,
       "Location: https://idp.example/login?back=-&x=1&code_challenge=[C]&code_challenge_method=S256\r\n"},
      {"the form path shows the login page", 3, false, true, "GET /login/form HTTP/1.1\r\n", 403, "S= O=- E=false"},
      {"an actions request gets the forward address", 3, false, true,
       "POST /solve HTTP/1.1\r\nContent-Type: text/xml\r\n", 200,
       "<response auth=\"false\" forward=\"https://idp.example/login?back=-&amp;x=1&amp;code_challenge=[C]&amp;"
       "code_challenge_method=S256\"/>"},
      {"an API request is challenged", 3, false, true, "GET /api/table/t HTTP/1.1\r\n", 401, "WWW-Authenticate"},
      {"a root request", 3, false, true, "GET / HTTP/1.1\r\n", 307,
       "Location: https://idp.example/login?back=-&x=1&code_challenge=[C]&code_challenge_method=S256\r\n"},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) {
      settings.default_auth = c.default_auth;
      settings.SetFlag(flag::pref_default_auth, c.pref_default_auth);
      if (c.with_authuri) settings.authuri = authuri;
    });
    const bool post = c.head.starts_with("POST");
    const FrontOutcome outcome = front.Run(c.head, post ? "<x/>" : "");
    EXPECT_EQ(outcome.status(), c.status) << c.what << "\n" << outcome.answer;
    // Must come before the comparison, because the answer as sent holds a random nonce and
    // challenge. For an answer that begins no login it returns the text unchanged, so the cases
    // need no distinction here.
    const BegunFrontLogin begun = TakeBegunLogin(front, outcome);
    EXPECT_NE(begun.answer.find(c.expect), std::string::npos) << c.what << "\n" << outcome.answer;
    // Every redirect to the provider begins one login of the default
    // profile, which returns to the site's own redirect address.
    EXPECT_EQ(begun.record.has_value(), c.status == 307 || c.status == 200) << c.what;
    if (begun.record) {
      // The address is kept in the record because the redemption has to repeat it exactly when the
      // code comes back.
      EXPECT_EQ(begun.record->redirect_address, std::string(kBase) + "login") << c.what;
      EXPECT_TRUE(outcome.Has("; Path=/; HttpOnly; Max-Age=600; SameSite=Lax\r\n")) << c.what << outcome.answer;
    }
    if (c.status == 307 || c.status == 200) {
      // Whoever is sent to the provider, by redirect or by the XML reply, loses the old login
      // cookies in the same answer. A stale token or login kind would otherwise take part in the
      // callback.
      EXPECT_TRUE(outcome.Has("Set-Cookie: rauth=; Path=/")) << c.what << "\n" << outcome.answer;
      EXPECT_TRUE(outcome.Has("Set-Cookie: cauth=; Path=/")) << c.what;
    }
  }
}

// The address is chosen in steps: the logout address of the outside session first, then logouturi,
// then the login address, and home for a site without an outside login. An address with [IDT] is
// usable only with an identity token, so the third case passes logouturi over and begins a new
// login.
TEST(AuthFront, LogoutSignsOutAndSendsTheBrowserToTheLogoutAddress) {
  struct Case {
    const char* what;
    // What the fake cache answers for the csession cookie: the profile's logout address and the
    // identity token that replaces [IDT] in it.
    std::optional<SessionLogout> session;
    const char* logouturi;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"no outside login, after a form login: home", std::nullopt, nullptr, 303, kBase},
      {"the profile's logout address with the identity token",
       SessionLogout{"https://idp.example/out?id=[IDT]", "IDTOKEN"}, "https://idp.example/fallback", 307,
       "https://idp.example/out?id=IDTOKEN"},
      {"logouturi without an identity token to put in: the login address", std::nullopt,
       "https://idp.example/out?id=[IDT]", 307,
       "https://idp.example/login?back=-&code_challenge=[C]&code_challenge_method=S256"},
      {"logouturi", std::nullopt, "https://idp.example/bye", 307, "https://idp.example/bye"},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) {
      // The cases that expect a redirect to the provider get the outside login as their default;
      // the remaining one keeps the Basic default and has no authuri.
      if (c.status == 307) {
        settings.default_auth = 3;
        settings.authuri = "https://idp.example/login?back=[GET]";
      }
      if (c.logouturi != nullptr) settings.logouturi = c.logouturi;
    });
    front.tokens->logout = c.session;
    const std::string token = LoginTokenFor(front, 1);
    const FrontOutcome outcome =
        front.Run("GET /logout HTTP/1.1\r\nCookie: cauth=UNKNOWN; rauth=" + token + "; csession=1F\r\n");
    EXPECT_EQ(outcome.status(), c.status) << c.what << "\n" << outcome.answer;
    if (!c.location.empty()) {
      // Only the case that falls back to the login address begins a login and has anything to
      // replace; for the others the text passes through unchanged.
      const std::string answer = TakeBegunLogin(front, outcome).answer;
      EXPECT_NE(answer.find("Location: " + c.location + "\r\n"), std::string::npos) << c.what << outcome.answer;
    }
    for (const char* cookie : {"rauth", "cauth", "csession"}) {
      EXPECT_TRUE(outcome.Has(std::string("Set-Cookie: ") + cookie + "=; Path=/")) << c.what << " " << cookie;
    }
    LoginTokenUse use;
    // Clearing the cookie changes just the browser. The token has to be gone from the site as
    // well, so that a copy of the cookie sent again, as in the next check, binds nobody.
    EXPECT_FALSE(front.world.web->login_tokens().FindLoginToken(token, front.world.web->Now(), use)) << c.what;
    EXPECT_EQ(front.Run("GET /a.htm HTTP/1.1\r\nCookie: rauth=" + token + "\r\n").user, -1) << c.what;
  }
}

// A form login is recognized by cauth=FORM or by a form login's token, and its logout ends on the
// home page. A Basic login keeps the 401, because a browser goes on sending remembered Basic
// credentials until it is challenged again.
TEST(AuthFront, LogoutAfterAFormLoginGoesHomeAndBasicKeepsItsChallenge) {
  struct Case {
    const char* what;
    uint8_t default_auth;
    bool guests;
    std::string cookies;  // besides the login token, when one is given
    bool form_token;      // the request carries a form login's token
    std::string head;     // further head lines
    int status;
  };
  const Case cases[] = {
      {"cauth FORM", 1, true, "cauth=FORM", true, "", 303},
      {"the pass's cauth with a form login's token", 1, true, "cauth=UNKNOWN", true, "", 303},
      {"a form login's token alone", 1, false, "", true, "", 303},
      {"cauth FORM on a form site", 2, false, "cauth=FORM", true, "", 303},
      {"cauth FORM without a token", 1, true, "cauth=FORM", false, "", 303},
      {"a Basic login keeps the challenge", 1, true, "cauth=BASIC", false, Basic("ann:Ann-pass-1"), 401},
      {"no login at all", 1, true, "", false, "", 401},
      {"a form site without a form login shows its login page", 2, true, "", false, "", 403},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) {
      settings.default_auth = c.default_auth;
      settings.SetFlag(flag::allowguest, c.guests);
    });
    std::string cookies = c.cookies;
    const std::string token = c.form_token ? LoginTokenFor(front, 1) : std::string();
    // Builds a single Cookie line from the two sources: "cauth=FORM; rauth=T" with both, "rauth=T"
    // with the token alone. With neither, the line is left out altogether.
    if (!token.empty()) cookies += (cookies.empty() ? "rauth=" : "; rauth=") + token;
    std::string head = "GET /logout HTTP/1.1\r\n" + c.head;
    if (!cookies.empty()) head += "Cookie: " + cookies + "\r\n";
    const FrontOutcome outcome = front.Run(head);
    EXPECT_EQ(outcome.status(), c.status) << c.what << "\n" << outcome.answer;
    // Compares two truth values, so the header must be present with 303 and absent otherwise. The
    // next check does the same for the challenge with 401, and the 403 case may thus have neither.
    EXPECT_EQ(outcome.Has(std::string("Location: ") + kBase + "\r\n"), c.status == 303) << c.what << outcome.answer;
    EXPECT_EQ(outcome.Has("WWW-Authenticate: basic realm=\"Docs\""), c.status == 401) << c.what;
    for (const char* cookie : {"rauth", "cauth"}) {
      EXPECT_TRUE(outcome.Has(std::string("Set-Cookie: ") + cookie + "=; Path=/")) << c.what << " " << cookie;
    }
    if (!token.empty()) {
      LoginTokenUse use;
      EXPECT_FALSE(front.world.web->login_tokens().FindLoginToken(token, front.world.web->Now(), use)) << c.what;
    }
  }
}

// The callback takes the pending login, redeems the code, hands the provider's answer to the
// profile's service and reads the user from "user-pdk:" in the reply. The table breaks this chain
// at one step after another; a break must give the 403 page with its message, no user and one line
// in the log.
TEST(AuthFront, TheOutsideLoginCallback) {
  // The tilde and the angle bracket are there to show that the state survives encoding and
  // decoding: the success case expects them unchanged in the Location.
  const std::string state = EncodeCallbackState("docs/~a>.htm", "x=~>");
  struct Case {
    const char* what;
    uint8_t authentication;
    std::string query;
    ScriptedRedemption redeem;
    ServiceCallResult service;
    std::string reply;
    std::string error;  // empty: success
  };
  constexpr uint8_t kAll = kAuthenticationHeader | kAuthenticationCookie | kAuthenticationOauth;
  // The provider's text with both tokens, and the identity token once more by itself as the cache
  // would have extracted it. The service gets the text as its body.
  const ScriptedRedemption answered{true, "mapuser", R"({"access_token":"AT1","id_token":"ID1"})", "ID1"};
  // The number may follow "user-pdk:" directly or after a space or line break, as the cases with
  // 99, 1 and the last one show. Users 2, 3 and 4 exist but hold higher roles, and an outside
  // login must not give access to them. Messages are expected as they appear on the page, with
  // HTML escaped.
  const Case cases[] = {
      {"no cookie method", kAuthenticationHeader, "code=abc", answered, ServiceCallResult::kDone, "user-pdk: 1",
       "Auth method is not configured properly"},
      {"no code", kAll, "", answered, ServiceCallResult::kDone, "user-pdk: 1",
       "Auth method is not configured properly"},
      {"nothing redeemed", kAll, "code=abc", ScriptedRedemption{}, ServiceCallResult::kDone, "",
       "Unable to login as auth user"},
      {"the provider's refusal, its tokens masked", kAll, "code=abc",
       ScriptedRedemption{false, "", R"({"error":"invalid_grant","refresh_token":"RT9"})", ""},
       ServiceCallResult::kDone, "",
       R"({&quot;error&quot;:&quot;invalid_grant&quot;,&quot;refresh_token&quot;:&quot;***&quot;})"},
      {"no service", kAll, "code=abc", ScriptedRedemption{true, "", "answer", ""}, ServiceCallResult::kDone, "",
       "No auth service configured"},
      {"an unknown service", kAll, "code=abc", answered, ServiceCallResult::kUnknown, "",
       "SOAP service is not configured properly"},
      {"an empty answer", kAll, "code=abc", ScriptedRedemption{true, "mapuser", "", ""}, ServiceCallResult::kDone, "",
       "No response from OAuth server"},
      {"the service fails", kAll, "code=abc", answered, ServiceCallResult::kFailed, "mapping <failed>",
       "mapping &lt;failed&gt;"},
      {"no user in the reply", kAll, "code=abc", answered, ServiceCallResult::kDone, "<ok/>",
       "Service response was empty"},
      {"an unknown user", kAll, "code=abc", answered, ServiceCallResult::kDone, "user-pdk:99",
       "Unable to login as identified user - 99"},
      {"an administrator", kAll, "code=abc", answered, ServiceCallResult::kDone, "user-pdk: 2",
       "Unable to login as privileged user - 2"},
      {"a power user", kAll, "code=abc", answered, ServiceCallResult::kDone, "user-pdk: 3",
       "Unable to login as privileged user - 3"},
      {"a user of role 1", kAll, "code=abc", answered, ServiceCallResult::kDone, "user-pdk: 4",
       "Unable to login as privileged user - 4"},
      {"success", kAll, "code=abc", answered, ServiceCallResult::kDone, "<r>user-pdk:\n 1</r>", ""},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) { settings.authentication = c.authentication; });
    front.tokens->redeem = c.redeem;
    front.services.result = c.service;
    front.services.answer = c.reply;
    const PendingFrontLogin login = BeginFrontLogin(front, "google", state);
    // Gives "code=abc&state=<nonce>", or "state=<nonce>" alone for the case without a code. The
    // state stays valid there, so the missing code is what the front refuses.
    const std::string query = (c.query.empty() ? "" : c.query + "&") + "state=" + login.nonce;
    const FrontOutcome outcome = front.Run("GET /logon/google?" + query + " HTTP/1.1\r\n" + login.cookie);
    // The pending login is spent, and so is its cookie.
    EXPECT_EQ(front.world.web->login_states().Take(login.nonce, "google"), std::nullopt) << c.what;
    EXPECT_TRUE(outcome.Has("Set-Cookie: oauth_state=; Path=/; HttpOnly; Expires=")) << c.what << outcome.answer;
    if (c.error.empty()) {
      EXPECT_EQ(outcome.status(), 303) << c.what << "\n" << outcome.answer;
      EXPECT_TRUE(outcome.Has(std::string("Location: ") + kBase + "docs/~a>.htm?x=~>\r\n")) << outcome.answer;
      EXPECT_TRUE(outcome.Has("Set-Cookie: cauth=OAUTH")) << outcome.answer;
      EXPECT_EQ(outcome.user, 1);
      // Equality of the whole list also fixes the order and the number of calls: one redemption,
      // then one store for the user the service named, with the new login's session.
      EXPECT_EQ(front.tokens->calls, (std::vector<std::string>{std::string("redeem google abc ") + kBase + "login",
                                                               "store google 1 session"}));
      ASSERT_EQ(front.tokens->verifiers.size(), 1U);
      // The verifier itself never appears in the redirect; the provider saw its challenge. The
      // redemption has to send the verifier that yields this challenge, or a real provider would
      // refuse the code.
      EXPECT_EQ(PkceChallenge(front.tokens->verifiers[0]), login.challenge);
      EXPECT_EQ(front.services.calls, (std::vector<std::string>{"mapuser as 5: " + c.redeem.answer}));
      EXPECT_EQ(front.services.kinds, std::vector<uint8_t>{kApiService});
      continue;
    }
    EXPECT_EQ(outcome.status(), 403) << c.what << "\n" << outcome.answer;
    EXPECT_TRUE(outcome.Has("<p>" + c.error + "</p>")) << c.what << "\n" << outcome.answer;
    EXPECT_EQ(outcome.user, -1) << c.what;
    EXPECT_FALSE(outcome.Has("Set-Cookie: rauth=")) << c.what;
    const std::vector<std::string> failures = front.world.log.Texts(kMsgOutsideLoginFailed);
    ASSERT_EQ(failures.size(), 1U) << c.what;
    // RT9 is in the refused answer and AT1 in the good one. Some failures log what the provider
    // said, so both tokens are searched for after each failing case.
    EXPECT_FALSE(front.world.log.Contains("RT9")) << c.what;
    EXPECT_FALSE(front.world.log.Contains("AT1")) << c.what;
  }
}

// A code is redeemed if four things agree: the state names a pending login, the cookie holds the
// same nonce, the profile is that of the callback path, and the login has not been used before.
// Each case breaks one or more of them, and the code must then not even be sent to the provider.
TEST(AuthFront, ACallbackRedeemsOnlyThePendingLoginOfItsBrowser) {
  const std::string state = EncodeCallbackState("docs/a.htm", std::nullopt);
  const ScriptedRedemption answered{true, "mapuser", R"({"access_token":"AT1"})", ""};
  struct Case {
    const char* what;
    const char* profile;         // of the pending login
    std::string callback_state;  // "[N]": the pending login's nonce
    std::string cookie;          // the login-state cookie, "[N]" as above
    bool replay;                 // the callback comes twice
  };
  const Case cases[] = {
      {"no cookie", "auth", "[N]", "", false},
      {"another browser's cookie", "auth", "[N]", "OTHER", false},
      {"another nonce in both", "auth", "OTHER", "OTHER", false},
      {"a pending login of another profile", "google", "[N]", "[N]", false},
      {"no state", "auth", "", "[N]", false},
      {"a replay", "auth", "[N]", "[N]", true},
  };
  for (const Case& c : cases) {
    Front front;
    front.tokens->redeem = answered;
    front.services.answer = "user-pdk: 1";
    const PendingFrontLogin login = BeginFrontLogin(front, c.profile, state);
    // The nonce exists only once the login has begun, so the table uses the marker "[N]" and this
    // puts the real value in. Other texts are sent as they are.
    const auto named = [&login](const std::string& text) { return text == "[N]" ? login.nonce : text; };
    std::string head = "GET /login/oauth?code=abc";
    if (!c.callback_state.empty()) head += "&state=" + named(c.callback_state);
    head += " HTTP/1.1\r\n";
    if (!c.cookie.empty()) head += "Cookie: oauth_state=" + named(c.cookie) + "\r\n";
    if (c.replay) {
      const FrontOutcome first = front.Run(head);
      EXPECT_EQ(first.status(), 303) << c.what << "\n" << first.answer;
      EXPECT_EQ(first.user, 1) << c.what;
      // Only the token calls are cleared, so that the check below sees those of the second
      // callback alone. The service calls stay, which is why a replay expects one of them and the
      // other cases none.
      front.tokens->calls.clear();
    }
    const FrontOutcome outcome = front.Run(head);
    EXPECT_EQ(outcome.status(), 403) << c.what << "\n" << outcome.answer;
    EXPECT_TRUE(outcome.Has("<p>Unable to login as auth user</p>")) << c.what << "\n" << outcome.answer;
    EXPECT_EQ(outcome.user, -1) << c.what;
    // The streamed message is evaluated only when the check fails, that is, when the list has an
    // element; calls[0] is not touched on an empty list.
    EXPECT_TRUE(front.tokens->calls.empty()) << c.what << ": " << front.tokens->calls[0];
    EXPECT_TRUE(front.services.calls.size() == (c.replay ? 1U : 0U)) << c.what;
  }

  // The code goes back with the redirect address of its authorization
  // request byte for byte, whatever Host the callback names.
  Front front;
  front.tokens->redeem = answered;
  front.services.answer = "user-pdk: 1";
  front.host = "other.example:8080";
  const PendingFrontLogin login = BeginFrontLogin(front, "auth", state, "https://docs.example/login");
  const FrontOutcome outcome =
      front.Run("GET /login/oauth?code=abc&state=" + login.nonce + " HTTP/1.1\r\n" + login.cookie);
  EXPECT_EQ(outcome.status(), 303) << outcome.answer;
  EXPECT_EQ(front.tokens->calls,
            (std::vector<std::string>{"redeem auth abc https://docs.example/login", "store auth 1 session"}));
}

// For a caller who is already signed in, the same callback links the outside account instead of
// logging in. The redemption carries the user's key, the store has no session, and no service is
// asked to map a user.
TEST(AuthFront, ASignedInUserLinksAnOutsideAccount) {
  // The cookie is needed besides the password: on a login path Basic credentials count only when
  // cauth=UNKNOWN comes with them, as the first test shows.
  const std::string signed_in = "Cookie: cauth=UNKNOWN\r\n" + Basic("ann:Ann-pass-1");
  const std::string state = EncodeCallbackState("home.htm", std::nullopt);
  for (const bool redeemed : {true, false}) {
    Front front;
    // A login with this script would stop for want of a service. Linking needs neither service nor
    // answer, since the user is known already.
    front.tokens->redeem = ScriptedRedemption{redeemed, "", "", ""};
    const PendingFrontLogin login = BeginFrontLogin(front, "github", state);
    std::string head = "GET /logon/github?code=c0de&state=" + login.nonce;
    head += " HTTP/1.1\r\n";
    head += signed_in;
    head += login.cookie;
    const FrontOutcome outcome = front.Run(head);
    // ASSERT, because the next lines index the list. A refused code ends after the redemption, so
    // there is one call and nothing is stored.
    ASSERT_EQ(front.tokens->calls.size(), redeemed ? 2U : 1U) << outcome.answer;
    EXPECT_EQ(front.tokens->calls[0], std::string("redeem github c0de ") + kBase + "login for 1");
    EXPECT_TRUE(front.services.calls.empty());
    if (redeemed) {
      EXPECT_EQ(front.tokens->calls[1], "store github 1");
      EXPECT_EQ(outcome.status(), 303);
      EXPECT_TRUE(outcome.Has(std::string("Location: ") + kBase + "home.htm\r\n")) << outcome.answer;
    } else {
      // One answer only: the bare 400.
      EXPECT_EQ(outcome.status(), 400) << outcome.answer;
      // Searches from position 1 to pass over the answer's own status line; a match would mean
      // that a second answer followed the first.
      EXPECT_EQ(outcome.answer.find("HTTP/1.1", 1), std::string::npos) << outcome.answer;
      EXPECT_EQ(front.world.log.Texts(kMsgOutsideLoginFailed).size(), 1U);
    }
  }
  Front front;
  const FrontOutcome without_code = front.Run("GET /logon/github?state=x HTTP/1.1\r\n" + signed_in);
  EXPECT_EQ(without_code.status(), 400);
  // A code with no pending login of this browser links nothing.
  const FrontOutcome unasked = front.Run("GET /logon/github?code=c0de&state=x HTTP/1.1\r\n" + signed_in);
  EXPECT_EQ(unasked.status(), 400);
  EXPECT_TRUE(front.tokens->calls.empty());
}

// The provider of an outside login through the real token cache: the
// profile "google" of kind 'c', and a token endpoint that answers every code.
class FrontLoginCacheBackend final : public OAuthCacheBackend {
 public:
  // The clock stands still, so no token ages while a test runs.
  int64_t OAuthNow() const override { return 1'000'000; }
  uint16_t OAuthIdleTimeout() const override { return 0; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }
  bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* /*log*/) override {
    if (query.name != "google") return false;
    out = test_support::CacheTestProfile('c');
    // Names the service that maps the login to a user. RecordingServices answers that call, and
    // RealCacheLogin sets its reply.
    out.login_service = u"mapuser";
    return true;
  }
  bool ReadRefreshProfile(std::string_view name, std::string_view /*svc*/, WebAuthProfile& out,
                          NSquemot::GeneralLog* log) override {
    ProfileQuery query;
    query.name = name;
    return ReadProfile(query, out, log);
  }
  bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* /*log*/) override {
    token.access_token = "AT-login";
    token.expiry = 3600;
    // The caller may pass no place for the provider's text, so the pointer is tested. When it is
    // there, it gets the JSON that the login passes on to the service.
    if (request.reply != nullptr) *request.reply = R"({"access_token":"AT-login"})";
    return true;
  }
  std::optional<std::string> LogoutAddress(std::string_view /*profile*/) override { return std::nullopt; }
  void RevokeLoginToken(std::string_view /*login_token*/) override {}
};

// Replaces the fake cache that Front has put into the host, so it has to be created after Front.
// The backend is declared before the cache, which keeps a pointer to it and must be destroyed
// first.
struct RealCacheLogin {
  explicit RealCacheLogin(Front& front) : cache(front.users_context, &backend) {
    front.world.host->external_tokens = &cache;
    front.services.answer = "user-pdk: 1";
  }
  FrontLoginCacheBackend backend;
  OAuthTokenCache cache;
};

// Signs in through the real cache, then sends a second request and looks at the token its identity
// carries. The login token decides: the one from the outside login brings the provider's token
// along, while a form token or a password of the same user does not, nor does the right one after
// the cache has dropped the user's tokens.
TEST(AuthFront, AnOutsideLoginsTokenCameWithTheRequestItsLoginTokenAuthenticates) {
  struct Case {
    const char* what;
    const char* credentials;  // "[R]": the outside login's token, "[F]": a form login's of the same user
    bool dropped;             // the cache dropped the user's tokens before
    bool carries;             // the request holds the outside login's token
  };
  const Case cases[] = {
      {"the outside login's login token", "Cookie: rauth=[R]\r\n", false, true},
      {"a form login's token of the same user", "Cookie: rauth=[F]\r\n", false, false},
      {"the outside login's token dropped", "Cookie: rauth=[R]\r\n", true, false},
      {"a password", "[B]", false, false},
  };
  for (const Case& c : cases) {
    Front front;
    RealCacheLogin login(front);
    const PendingFrontLogin pending = BeginFrontLogin(front, "google", EncodeCallbackState("a.htm", std::nullopt));
    const FrontOutcome signed_in =
        front.Run("GET /logon/google?code=abc&state=" + pending.nonce + " HTTP/1.1\r\n" + pending.cookie);
    ASSERT_EQ(signed_in.status(), 303) << signed_in.answer;
    // This login token is also the session key under which the cache keeps the provider's token,
    // which the check on session_keys confirms later.
    const std::string outside = signed_in.cookies.at("rauth");
    ASSERT_FALSE(outside.empty());
    if (c.dropped) ASSERT_TRUE(login.cache.DropUser("1"));

    // The tokens are made anew in each case, so the table holds markers that are filled in here.
    // "[B]" stands for a whole header line, the other two for a part of the Cookie line.
    std::string credentials = c.credentials == std::string("[B]") ? Basic("ann:Ann-pass-1") : c.credentials;
    if (const std::size_t at = credentials.find("[R]"); at != std::string::npos) credentials.replace(at, 3, outside);
    if (const std::size_t at = credentials.find("[F]"); at != std::string::npos) {
      credentials.replace(at, 3, LoginTokenFor(front, 1));
    }
    OAuthToken* carried = nullptr;
    int32_t readers = 0;
    std::optional<HeldBearer> bearer;
    // Set after the sign-in, so it sees the second request only. The reader count must be taken in
    // here, while the identity still has its hold; after Run that hold is gone.
    front.inspect_identity = [&](NSquemot::RequestContext& identity) {
      carried = WebAuthTokenOf(identity);
      if (carried == nullptr) return;
      readers = carried->ReaderCounter();
      // A call on the user's behalf to a profile the cache holds no token of
      // the user for bears the login's token, one more hold on it.
      BearerQuery query;
      query.profile = "google";
      query.user_id = 2;
      query.request_token = carried;
      bearer = login.cache.GetBearer(query, nullptr);
    };
    const FrontOutcome outcome = front.Run("GET /docs/a.htm HTTP/1.1\r\n" + credentials);
    EXPECT_EQ(outcome.user, 1) << c.what << "\n" << outcome.answer;
    EXPECT_EQ(carried != nullptr, c.carries) << c.what;
    if (carried == nullptr) continue;
    EXPECT_EQ(carried->access_token, "AT-login") << c.what;
    EXPECT_EQ(carried->session_keys.count(outside), 1U) << c.what;
    EXPECT_GT(readers, 0) << c.what;
    ASSERT_TRUE(bearer.has_value()) << c.what;
    // Compares the addresses: the bearer must be the very token of the request and not a copy with
    // the same text, since the holds are counted on the object.
    EXPECT_EQ(bearer->token, carried) << c.what;
    // GetBearer took a hold for its caller, and this gives it back. A count above zero afterwards
    // would mean that the request had left its own hold behind.
    bearer->token->UnlockRead();
    // The request's own hold went with it: the token is free to go.
    EXPECT_EQ(carried->ReaderCounter(), 0) << c.what;
    // Without the request's token the same call bears nothing.
    BearerQuery alone;
    alone.profile = "google";
    alone.user_id = 2;
    EXPECT_FALSE(login.cache.GetBearer(alone, nullptr).has_value()) << c.what;
  }
}

// A bearer token the site did not issue is passed to the configured service, which names the user
// in the user-pdk attribute. Users of higher role, 2 and 4 here, stay unbound although the service
// named them, and the caller gets the same 401 as for a failed call.
TEST(AuthFront, OutsideBearerTokensAreValidatedByTheService) {
  struct Case {
    const char* what;
    ServiceCallResult result;
    std::string reply;
    int64_t user;
  };
  const Case cases[] = {
      {"a user", ServiceCallResult::kDone, R"(<r user-pdk="1" validity="60"><scope name="read"/></r>)", 1},
      {"an administrator stays outside", ServiceCallResult::kDone, R"(<r user-pdk="2"/>)", -1},
      {"a user of role 1 stays outside", ServiceCallResult::kDone, R"(<r user-pdk="4"/>)", -1},
      {"a reply without user", ServiceCallResult::kDone, R"(<r validity="60"/>)", -1},
      {"a failed service", ServiceCallResult::kFailed, "down", -1},
  };
  for (const Case& c : cases) {
    Front front([](ServerSettings& settings) { settings.external_oauth_service = u"validate"; });
    front.services.result = c.result;
    front.services.answer = c.reply;
    const FrontOutcome outcome = front.Run("GET /a.htm HTTP/1.1\r\nAuthorization: Bearer outside-token-1\r\n");
    EXPECT_EQ(outcome.user, c.user) << c.what << "\n" << outcome.answer;
    // One call, run as user 5 from the settings, with the token inside an XML element. It is the
    // same in the failing cases: the user is turned down after the service has answered, not
    // before.
    EXPECT_EQ(front.services.calls, (std::vector<std::string>{"validate as 5: <bearer value=\"outside-token-1\"/>"}))
        << c.what;
    EXPECT_EQ(front.services.kinds, std::vector<uint8_t>{kApiService}) << c.what;
    if (c.user < 0) {
      EXPECT_EQ(outcome.status(), 401) << c.what;
    }
  }
}

// The zone's user steps in where the request has no valid user of its own. With
// prefer_anonymous_user it also replaces a user who has logged in, and a request that already has
// the zone's user keeps it. In each case the request passes the gate, even after a wrong password.
TEST(AuthFront, AZoneNamesItsUser) {
  struct Case {
    const char* what;
    bool prefer_zone_user;
    std::string credentials;
    int64_t user;
  };
  const Case cases[] = {
      {"no credentials: the zone's user", false, "", 6},
      {"own user kept", false, Basic("ann:Ann-pass-1"), 1},
      {"failed credentials: the zone's user", false, Basic("ann:wrong"), 6},
      {"preferring the zone's user", true, Basic("ann:Ann-pass-1"), 6},
      {"preferring, already the zone's user", true, Basic("guest:Guest-pass-6"), 6},
      {"preferring, no credentials", true, "", 6},
  };
  for (const Case& c : cases) {
    Front front([&](ServerSettings& settings) { settings.SetFlag(flag::prefer_anonymous_user, c.prefer_zone_user); });
    const FrontOutcome outcome =
        front.Run("GET /zone/a.htm HTTP/1.1\r\n" + c.credentials, {}, kLoopback, false, [](HttpRequest& request) {
          // This site has no zone of its own, so the flag and the id are set by hand before the
          // front runs. The value 6 leads to the user with key 6, the "guest" of the fourth and
          // fifth cases.
          request.target_flags |= kTargetZoneUser;
          request.zone_id = 6;
        });
    EXPECT_EQ(outcome.user, c.user) << c.what << "\n" << outcome.answer;
    EXPECT_TRUE(outcome.routed) << c.what;
  }
}

TEST(AuthFront, UnauthorisedApiRequestsAreLoggedWithoutSecrets) {
  // The log line is written for sites with this flag, so the test turns it on; Front's defaults do
  // not.
  Front front([](ServerSettings& settings) { settings.SetFlag(flag::debug_web_services, true); });
  const FrontOutcome outcome =
      front.Run("POST /api/table/t?pwd=Q1&x=2 HTTP/1.1\r\n" + Basic("ann:wrong") + "Cookie: rauth=ABC\r\n",
                "password=B1&code=C1&keep=1");
  EXPECT_EQ(outcome.status(), 401);
  const std::vector<std::string> lines = front.world.log.Texts(kMsgUnauthorisedApiRequest);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("401 GET: api/table/t\nQUERY: ")) << lines[0];
  EXPECT_NE(lines[0].find("x=2\nHEADERS:\n"), std::string::npos) << lines[0];
  // The body "password=B1&code=C1&keep=1" is logged with the values of the secret fields masked
  // and the harmless one kept. Query and headers come before it and are checked by the searches
  // for single secrets below.
  EXPECT_TRUE(lines[0].ends_with("DATA:\npassword=***&code=***&keep=1")) << lines[0];
  for (const char* secret : {"Q1", "B1", "C1", "ABC", "YW5u"}) EXPECT_EQ(lines[0].find(secret), std::string::npos);
}

}  // namespace
}  // namespace vantorel
