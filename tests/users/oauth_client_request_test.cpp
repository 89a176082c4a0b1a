// The OAuth client's requests without a network: token request bodies per
// kind, the reading of token answers, the Authorization header per kind,
// refused credentials, the connection-reuse settings, and what a failed
// token request logs.
#include "users/oauth_client_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "oauth_client_fakes.h"
#include "users/oauth_token_cache.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::CountingOAuthLog;
using test_support::FakeOAuthClientHost;
using test_support::ScriptedOAuthAnswer;

TEST(OAuthRequestBody, FormBodiesPerKind) {
  struct Case {
    const char* what;
    TokenRequestTexts texts;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"client credentials with secret, id and scope",
       {'o', "app", "", "s&e=cret", "", "", "", "read write", false},
       "grant_type=client_credentials&client_secret=s%26e%3Dcret&client_id=app&scope=read%20write"},
      {"kind r is client credentials too",
       {'r', "app", "", "", "", "", "", "", false},
       "grant_type=client_credentials&client_id=app"},
      {"password grant sends no client secret",
       {'p', "app", "ann", "p@ss w", "", "", "", "svc", false},
       "grant_type=password&username=ann&password=p%40ss%20w&client_id=app&scope=svc"},
      {"code with verifier and redirect, no scope",
       {'c', "app", "", "sec", "c/1+2", "https://docs.example/cb?x=1", "v-._~", "svc", false},
       "grant_type=authorization_code&code=c%2F1%2B2&code_verifier=v-._~&client_secret=sec"
       "&redirect_uri=https%3A%2F%2Fdocs.example%2Fcb%3Fx%3D1&client_id=app"},
      {"code without verifier", {'c', "", "", "", "abc", "", "", "", false}, "grant_type=authorization_code&code=abc"},
      {"refresh of any kind but p",
       {'c', "app", "", "", "r t", "", "", "", true},
       "grant_type=refresh_token&refresh_token=r%20t&client_id=app"},
      {"refresh of a client-credentials token keeps its scope",
       {'o', "", "", "", "rt", "", "", "s1", true},
       "grant_type=refresh_token&refresh_token=rt&scope=s1"},
      {"kind s has no grant of its own", {'s', "app", "", "", "", "", "", "", false}, "grant_type=&client_id=app"},
      {"kind e posts nothing", {'e', "app", "", "sec", "", "", "", "s", false}, ""},
      {"empty values leave their parameters out",
       {'o', "", "", "", "", "", "", "", false},
       "grant_type=client_credentials"},
      {"UTF-8 bytes each escaped",
       {'o', "\xC3\xA9", "", "", "", "", "", "", false},
       "grant_type=client_credentials&client_id=%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildTokenRequestBody(c.texts), c.body) << c.what;

  // A body past the bound is not sent, never cut.
  const std::string long_secret(4000, '&');
  TokenRequestTexts texts{'o', "app", "", long_secret, "", "", "", "", false};
  EXPECT_EQ(BuildTokenRequestBody(texts), std::nullopt);
  const std::string fitting(2700, '&');  // 8100 bytes encoded
  texts.body_password = fitting;
  ASSERT_TRUE(BuildTokenRequestBody(texts).has_value());
  EXPECT_LE(BuildTokenRequestBody(texts)->size(), kMostTokenRequestBody);
}

TEST(OAuthTokenAnswer, StringsAndLifetimesOfTopLevelMembers) {
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> access;  // nothing: not found
    std::optional<int64_t> lifetime;
  };
  const Case cases[] = {
      {"string token and number lifetime", R"({"access_token":"abc","expires_in":3600})", "abc", 3600},
      {"lifetime as digit text", R"({"expires_in":"120","access_token":"abc"})", "abc", 120},
      {"no lifetime", R"({"access_token":"abc"})", "abc", std::nullopt},
      {"lifetime not a whole number", R"({"access_token":"abc","expires_in":1.5})", "abc", std::nullopt},
      {"negative lifetime", R"({"access_token":"abc","expires_in":-5})", "abc", std::nullopt},
      {"lifetime text with letters", R"({"access_token":"abc","expires_in":"12a"})", "abc", std::nullopt},
      {"key inside another value", R"({"error":"no \"access_token\":\"forged\" here","expires_in":60})", std::nullopt,
       60},
      {"key only in a nested object", R"({"data":{"access_token":"inner"}})", std::nullopt, std::nullopt},
      {"escaped quotes are unescaped", R"({"access_token":"a\"b\\c"})", "a\"b\\c", std::nullopt},
      {"token not a string", R"({"access_token":12345})", std::nullopt, std::nullopt},
      {"not JSON", "access_token=abc&expires_in=10", std::nullopt, std::nullopt},
      {"an array", R"(["access_token","abc"])", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string access = "before";
    EXPECT_EQ(ExtractJsonString(c.answer, "access_token", access), c.access.has_value()) << c.what;
    EXPECT_EQ(access, c.access.value_or("before")) << c.what;
    int64_t lifetime = -1;
    EXPECT_EQ(ExtractJsonLifetime(c.answer, lifetime), c.lifetime.has_value()) << c.what;
    EXPECT_EQ(lifetime, c.lifetime.value_or(-1)) << c.what;
  }
}

TEST(OAuthAuthorizedRequest, BasicValueAndItsBound) {
  EXPECT_EQ(BasicAuthorizationValue("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // "user:p" of 1518 bytes encodes to 2024 characters, of 1519 to 2028: past
  // the bound, so the header goes without credentials.
  EXPECT_EQ(BasicAuthorizationValue(std::string(1516, 'u'), "p").size(), 6U + 2024U);
  EXPECT_EQ(BasicAuthorizationValue(std::string(1517, 'u'), "p"), "Basic ");
  EXPECT_EQ(BasicAuthorizationValue(std::string(800, 'u'), std::string(799, 'p')), "Basic ");
}

struct HeaderCase {
  const char* what;
  uint8_t kind;
  std::string user_or_profile;
  std::string password_or_scope;
  std::optional<WebAuthProfile> server_profile;
  bool sent;
  std::optional<std::string> header;  // the Authorization line, when one is sent
};

WebAuthProfile ServerAuthProfileForTest(char kind, std::string user, std::string password) {
  WebAuthProfile profile;
  profile.kind = kind;
  profile.basic_user = std::move(user);
  profile.basic_password = std::move(password);
  profile.source_address = "127.0.0.2";
  profile.certificate_path = "/keys/client.pem";
  profile.key_path = "/keys/client.key";
  return profile;
}

TEST(OAuthAuthorizedRequest, AuthorizationHeaderPerKind) {
  const HeaderCase cases[] = {
      {"none", kAuthorizeNone, "ann", "pw", std::nullopt, true, std::nullopt},
      {"basic", kAuthorizeBasic, "Aladdin", "open sesame", std::nullopt, true,
       "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"basic past the bound is sent empty", kAuthorizeBasic, std::string(800, 'u'), std::string(799, 'p'),
       std::nullopt, true, "Authorization: Basic "},
      {"basic user with a line break", kAuthorizeBasic, "ann\r\nX-Admin: 1", "pw", std::nullopt, false, std::nullopt},
      {"basic password with a NUL", kAuthorizeBasic, "ann", std::string("p\0w", 3), std::nullopt, false, std::nullopt},
      {"given bearer", kAuthorizeGivenBearer, "tok.en-1", "", std::nullopt, true, "Authorization: Bearer tok.en-1"},
      {"given bearer with a line break", kAuthorizeGivenBearer, "tok\nX: 1", "", std::nullopt, false, std::nullopt},
      {"server profile t sends its user as bearer", 9, "srv", "", ServerAuthProfileForTest('t', "fixed", "unused"),
       true, "Authorization: Bearer fixed"},
      {"server profile n sends nothing", 9, "srv", "", ServerAuthProfileForTest('n', "x", "y"), true, std::nullopt},
      {"server profile b sends Basic", 9, "srv", "", ServerAuthProfileForTest('b', "Aladdin", "open sesame"), true,
       "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"server profile t with a control", 9, "srv", "", ServerAuthProfileForTest('t', "a\x01", ""), false,
       std::nullopt},
      {"no server profile", 9, "srv", "", std::nullopt, false, std::nullopt},
  };
  for (const HeaderCase& c : cases) {
    FakeOAuthClientHost host;
    host.server_profile = c.server_profile;
    CapturedLog log;
    HttpClientMessage message(0, 0, nullptr);
    AuthorizedRequest request;
    request.url = "https://api.example/v1/items";
    request.authorization = c.kind;
    request.user_or_profile = c.user_or_profile;
    request.password_or_scope = c.password_or_scope;
    request.headers = {"X-Trace: 7"};
    (void)SendAuthorizedRequest(host, message, request, &log);
    ASSERT_EQ(host.requests.size(), c.sent ? 1U : 0U) << c.what;
    if (!c.sent) {
      if (c.server_profile) EXPECT_EQ(log.Texts(kMsgTokenRequestFailed).size(), 1U) << c.what;
      continue;
    }
    std::vector<std::string> expected = {"X-Trace: 7"};
    if (c.header) expected.push_back(*c.header);
    EXPECT_EQ(host.requests[0].headers, expected) << c.what;
    if (c.server_profile) {
      // The profile's source and key files stand in for those not given.
      EXPECT_EQ(host.requests[0].source_address, "127.0.0.2") << c.what;
      EXPECT_EQ(host.requests[0].key_path, "/keys/client.key") << c.what;
    }
  }
}

TEST(OAuthAuthorizedRequest, CachedBearerIsReleasedAndMissingOneLoggedOnlyIntoAnEmptyLog) {
  FakeOAuthClientHost host;
  host.bearer = std::make_unique<OAuthToken>();
  host.bearer->access_token = "cached-1";
  host.bearer->UnlockWrite();
  host.profile_source = "127.0.0.3";
  CapturedLog log;
  HttpClientMessage message(0, 0, nullptr);
  AuthorizedRequest request;
  request.url = "https://api.example/";
  request.authorization = kAuthorizeCachedBearer;
  request.user_or_profile = "mail";
  request.password_or_scope = "imap";
  request.source_address = "10.0.0.1";  // the caller's own wins
  EXPECT_TRUE(SendAuthorizedRequest(host, message, request, &log));
  ASSERT_EQ(host.requests.size(), 1U);
  EXPECT_EQ(host.requests[0].headers, std::vector<std::string>{"Authorization: Bearer cached-1"});
  EXPECT_EQ(host.requests[0].source_address, "10.0.0.1");
  EXPECT_EQ(host.bearer_asks, std::vector<std::string>{"mail(imap)"});
  EXPECT_TRUE(host.bearer->CanDelete()) << "the read hold was not released";

  host.bearer->access_token = "bad\r\nX: 1";
  message.Reset();
  EXPECT_FALSE(SendAuthorizedRequest(host, message, request, &log));
  EXPECT_EQ(host.requests.size(), 1U);
  EXPECT_TRUE(host.bearer->CanDelete());

  host.bearer.reset();
  CountingOAuthLog empty_log;
  EXPECT_FALSE(SendAuthorizedRequest(host, message, request, &empty_log));
  EXPECT_EQ(empty_log.Texts(kMsgTokenRequestFailed), std::vector<std::string>{"No bearer found"});
  CountingOAuthLog told_log;
  host.bearer_failure_message = true;
  EXPECT_FALSE(SendAuthorizedRequest(host, message, request, &told_log));
  EXPECT_TRUE(told_log.Texts(kMsgTokenRequestFailed).empty()) << "the profile's own message already says why";
  EXPECT_EQ(host.requests.size(), 1U);
}

TEST(OAuthAuthorizedRequest, ConnectionReuseSettings) {
  struct Case {
    const char* setting;
    bool outgoing;  // mode 0
    bool oauth;     // mode 2
    bool mode1;
  };
  const Case cases[] = {
      {"all", true, true, true},
      {"true", true, true, false},
      {"false", false, true, false},
      {"other", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UsesWebClientCache(c.setting, 0), c.outgoing) << c.setting;
    EXPECT_EQ(UsesWebClientCache(c.setting, 2), c.oauth) << c.setting;
    EXPECT_EQ(UsesWebClientCache(c.setting, 1), c.mode1) << c.setting;
  }
  EXPECT_EQ(OAuthWebClientCacheMode("true"), 2);
  EXPECT_EQ(OAuthWebClientCacheMode("false"), 1);
  EXPECT_EQ(OAuthWebClientCacheMode(""), 0);
}

WebAuthProfile TokenEndpointProfileForTest() {
  WebAuthProfile profile;
  profile.kind = 'o';
  profile.token_endpoint = "https://id.example/token";
  profile.client_id = "app";
  profile.body_password = "client-secret-1";
  return profile;
}

TEST(OAuthTokenRequest, AnswersFillTheToken) {
  struct Case {
    const char* what;
    ScriptedOAuthAnswer answer;
    bool ok;
    std::string access;  // after the call
    int64_t expiry;
    std::string refresh;
    std::string id;
  };
  const Case cases[] = {
      {"all members",
       {true, 200, R"({"access_token":"a1","expires_in":600,"refresh_token":"r1","id_token":"i1"})", {}},
       true,
       "a1",
       600,
       "r1",
       "i1"},
      {"no lifetime takes the default",
       {true, 200, R"({"access_token":"a1"})", {}},
       true,
       "a1",
       kAssumedTokenLifetime,
       "",
       ""},
      {"answer without token clears refresh and id",
       {true, 200, R"({"token_type":"bearer"})", {}},
       false,
       "old",
       5,
       "",
       ""},
      {"401 with a JSON error is examined",
       {false, 401, R"({"error":"invalid_client","refresh_token":"r9"})", {}},
       false,
       "old",
       5,
       "r9",
       ""},
      {"not JSON", {true, 200, "<html>oops</html>", {}}, false, "old", 5, "", ""},
      {"engine failure leaves everything",
       {false, 200, "connect failed: https://id.example/token", {}},
       false,
       "old",
       5,
       "old-r",
       "old-i"},
      {"access token with a control refused",
       {true, 200, R"({"access_token":"a\r\nX: 1"})", {}},
       false,
       "old",
       5,
       "",
       ""},
  };
  for (const Case& c : cases) {
    FakeOAuthClientHost host;
    host.answer = c.answer;
    const WebAuthProfile profile = TokenEndpointProfileForTest();
    OAuthToken token;
    token.access_token = "old";
    token.refresh_token = "old-r";
    token.id_token = "old-i";
    token.expiry = 5;
    TokenRequest request;
    request.profile = &profile;
    request.kind = 'o';
    CapturedLog log;
    EXPECT_EQ(RequestToken(host, token, request, &log), c.ok) << c.what;
    EXPECT_EQ(token.access_token, c.access) << c.what;
    EXPECT_EQ(token.expiry, c.expiry) << c.what;
    EXPECT_EQ(token.refresh_token, c.refresh) << c.what;
    EXPECT_EQ(token.id_token, c.id) << c.what;
    token.UnlockWrite();
  }
}

TEST(OAuthTokenRequest, SendsTheFormWithBasicOrNoneAndTheReuseMode) {
  FakeOAuthClientHost host;
  host.answer.body = R"({"access_token":"a1"})";
  host.cache_setting = "false";
  host.oauth_cache_setting = "true";  // mode 2: "false" still reuses
  WebAuthProfile profile = TokenEndpointProfileForTest();
  profile.source_address = "127.0.0.5";
  OAuthToken token;
  token.scope = "svc 1";
  TokenRequest request;
  request.profile = &profile;
  request.kind = 'o';
  ASSERT_TRUE(RequestToken(host, token, request, nullptr));
  profile.basic_user = "Aladdin";
  profile.basic_password = "open sesame";
  ASSERT_TRUE(RequestToken(host, token, request, nullptr));
  profile.kind = 'e';
  request.kind = 'e';
  ASSERT_TRUE(RequestToken(host, token, request, nullptr));
  token.UnlockWrite();

  ASSERT_EQ(host.requests.size(), 3U);
  const test_support::SentOAuthRequest& first = host.requests[0];
  EXPECT_EQ(first.url, "https://id.example/token");
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.body, "grant_type=client_credentials&client_secret=client-secret-1&client_id=app&scope=svc%201");
  EXPECT_EQ(first.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(first.expected_status, 200);
  EXPECT_EQ(first.timeout_ms, kTokenRequestTimeoutMs);
  EXPECT_EQ(first.size_limit, kMostTokenAnswer);
  EXPECT_EQ(first.source_address, "127.0.0.5");
  EXPECT_TRUE(first.use_pool);
  EXPECT_TRUE(first.headers.empty());
  EXPECT_EQ(host.requests[1].headers, std::vector<std::string>{"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
  // Kind e: a POST without body.
  EXPECT_EQ(host.requests[2].method, "POST");
  EXPECT_TRUE(host.requests[2].has_body);
  EXPECT_EQ(host.requests[2].body, "");
}

TEST(OAuthTokenRequest, ReplyWithOrWithoutHead) {
  FakeOAuthClientHost host;
  host.answer.body = R"({"access_token":"a1"})";
  host.answer.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  const WebAuthProfile profile = TokenEndpointProfileForTest();
  OAuthToken token;
  std::string reply;
  TokenRequest request;
  request.profile = &profile;
  request.kind = 'c';
  request.code_or_refresh = "code-1";
  request.reply = &reply;
  ASSERT_TRUE(RequestToken(host, token, request, nullptr));
  EXPECT_EQ(reply, R"({"access_token":"a1"})");
  request.with_head = true;
  ASSERT_TRUE(RequestToken(host, token, request, nullptr));
  EXPECT_EQ(reply,
            "HTTP/1.1 200\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            R"({"access_token":"a1"})");
  // No answer came: nothing to show, the engine's text apart.
  host.answer = {false, 0, "Unable to connect to https://id.example/token", {}};
  std::string engine;
  request.engine_text = &engine;
  EXPECT_FALSE(RequestToken(host, token, request, nullptr));
  EXPECT_EQ(reply, "");
  EXPECT_EQ(engine, "Unable to connect to https://id.example/token");
  token.UnlockWrite();
}

TEST(OAuthTokenRequest, ACallerThatMustTellGetsTheRequestAsSentAnUntouchedLifetimeAndItsCheck) {
  struct Case {
    const char* what;
    std::string answer;
    int64_t expiry;
  };
  const Case cases[] = {
      {"a lifetime answered", R"({"access_token":"a1","expires_in":"90"})", 90},
      {"none answered: still the mark", R"({"access_token":"a1"})", -1},
      {"a lifetime that is no number", R"({"access_token":"a1","expires_in":"soon"})", -1},
  };
  for (const Case& c : cases) {
    FakeOAuthClientHost host;
    host.answer.body = c.answer;
    const WebAuthProfile profile = TokenEndpointProfileForTest();
    OAuthToken token;
    token.expiry = -1;
    std::string sent;
    TokenRequest request;
    request.profile = &profile;
    request.kind = 'o';
    request.request_text = &sent;
    request.unanswered_lifetime = std::nullopt;
    const DestinationCheck check;
    request.destination = &check;
    EXPECT_TRUE(RequestToken(host, token, request, nullptr)) << c.what;
    EXPECT_EQ(host.requests.at(0).destination, &check) << c.what;
    EXPECT_EQ(token.expiry, c.expiry) << c.what;
    EXPECT_EQ(sent, "127.0.0.1 => 127.0.0.2\nhttps://id.example/token\n" + host.requests.at(0).body) << c.what;
    token.UnlockWrite();
  }
}

TEST(OAuthTokenRequest, FailuresAreLoggedWithoutTokensOrSecrets) {
  struct Case {
    const char* what;
    ScriptedOAuthAnswer answer;
    std::string protocol_line;
  };
  const Case cases[] = {
      {"examined answer",
       {false, 401, "{\"error\":\"invalid_client\",\"refresh_token\":\"r-secret\",\n\"id_token\":\"i-secret\"}", {}},
       "mail(svc)=>https://id.example/token()=>({\"error\":\"invalid_client\",\"refresh_token\":\"***\",?"
       "\"id_token\":\"***\"})"},
      {"token with a control",
       {true, 200, R"({"access_token":"a-secret\u0001","expires_in":1})", {}},
       R"(mail(svc)=>https://id.example/token()=>({"access_token":"***","expires_in":1}))"},
      {"no answer at all",
       {false, 0, "cannot connect: https://id.example/token", {}},
       "mail(svc)=>https://id.example/token(cannot connect: https://id.example/token)=>(cannot connect: "
       "https://id.example/token)"},
      {"answer of 200 not read to the end",
       {false, 200, "answer too long: https://id.example/token", {}},
       "mail(svc)=>https://id.example/token(answer too long: https://id.example/token)=>200()"},
  };
  for (const Case& c : cases) {
    FakeOAuthClientHost host;
    CapturedLog protocol;
    host.protocol = &protocol;
    host.answer = c.answer;
    const WebAuthProfile profile = TokenEndpointProfileForTest();
    OAuthToken token;
    token.scope = "svc";
    TokenRequest request;
    request.profile = &profile;
    request.protocol_name = "mail";
    CapturedLog log;
    EXPECT_FALSE(RequestToken(host, token, request, &log)) << c.what;
    token.UnlockWrite();
    EXPECT_EQ(log.Texts(kMsgTokenRequestFailed), std::vector<std::string>{"mail(svc)"}) << c.what;
    EXPECT_EQ(protocol.Texts(kMsgTokenRequestFailed), std::vector<std::string>{c.protocol_line}) << c.what;
    EXPECT_FALSE(protocol.Contains("client-secret-1")) << c.what;
    EXPECT_FALSE(protocol.Contains("secret\"")) << c.what;
  }

  // Without a name for the protocol only the caller's log hears of it.
  FakeOAuthClientHost host;
  CapturedLog protocol;
  host.protocol = &protocol;
  host.answer = {false, 500, "{}", {}};
  const WebAuthProfile profile = TokenEndpointProfileForTest();
  OAuthToken token;
  TokenRequest request;
  request.profile = &profile;
  EXPECT_FALSE(RequestToken(host, token, request, nullptr));
  token.UnlockWrite();
  EXPECT_TRUE(protocol.lines().empty());
}

TEST(OAuthTokenRequest, ReportWebAuthErrorWritesOnlyWhereThereIsALog) {
  CapturedLog log;
  EXPECT_FALSE(ReportWebAuthError(&log));
  EXPECT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0].id, kMsgWebAuthError);
  EXPECT_FALSE(ReportWebAuthError(nullptr));
}

}  // namespace
}  // namespace vantorel
