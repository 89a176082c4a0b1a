// The token endpoint over a site whose users and client registrations are
// fakes: the code, client-credentials and refresh grants, their failures,
// and the answers' form.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "oauth_world.h"
#include "web/oauth/pkce.h"

namespace vantorel {
namespace {

using test_support::BasicCredentials;
using test_support::OAuthWorld;
using test_support::Registration;

// The registered address in form encoding. The leading & lets it be appended to the parameters of
// an authorization request as well as to those of a token request.
constexpr const char* kRedirect = "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb";
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kTokenChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// The second argument replaces the redirect address and does not add to it. A caller with further
// parameters must pass kRedirect again in front of them, as a code issued with an address is
// refused without it.
std::string Redeem(const std::string& code, const std::string& more = kRedirect) {
  return "grant_type=authorization_code&client_id=app&client_secret=s3cret&code=" + code + more;
}

// QJsonObject hands out its keys in sorted order, so this shows which members there are but not
// the order they were written in. A blank follows each key, the last one too, and the expected
// text has to end in one.
std::string Keys(const QJsonObject& object) {
  std::string keys;
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) keys += it.key().toStdString() + " ";
  return keys;
}

TEST(TokenEndpointTest, CodeFlowAnswersTheTokenOnceInTheMembersOrder) {
  Registration registration;
  registration.user_info = u"\"name\":\"%NAME%\",\"privs\":\"%PRIVS%\"";
  // The quotes and the backslash in the name would break the JSON if the template's placeholder
  // were filled in without escaping.
  OAuthWorld world(u"Anna \"A\" \\ B");
  world.clients.Register(registration);
  // The + is a blank in form encoding, so this asks for the two scopes "read" and "2".
  const std::string code = world.Code(std::string(kRedirect) + "&scope=read+2");
  ASSERT_EQ(code.size(), 64U);

  const auto answer = world.Token(Redeem(code));
  ASSERT_EQ(answer.status, 200) << answer.head << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_NE(answer.head.find("Cache-Control: no-store"), std::string::npos) << answer.head;
  // The members in their order without blanks, the template's behind them.
  const std::size_t type = answer.body.find("\",\"token_type\":\"Bearer\",\"expires_in\":600,\"scope\":\"");
  // The order of the members is checked on the raw text, since the parsed object below no longer
  // knows it. The pattern starts with the quote that closes the scope's value.
  const std::size_t refresh = answer.body.find("\",\"refresh_token\":\"");
  const std::string user_info = R"(","name":"Anna \"A\" \\ B","privs":"admin live "})";
  EXPECT_TRUE(answer.body.starts_with("{\"access_token\":\"")) << answer.body;
  // If the first pattern were missing, its position would be npos, the largest value, and this
  // would fail too. A missing second pattern would pass here, which is why the next line checks
  // for it.
  EXPECT_LT(type, refresh);
  EXPECT_NE(refresh, std::string::npos);
  // The match must start exactly its own length before the end, so the template's members come
  // last and the closing brace directly behind them.
  EXPECT_EQ(answer.body.find(user_info), answer.body.size() - user_info.size()) << answer.body;
  const QJsonObject json = answer.Json();
  ASSERT_FALSE(json.isEmpty()) << answer.body;
  EXPECT_EQ(json.value("access_token").toString().size(), 88);
  EXPECT_EQ(json.value("name").toString().toStdString(), "Anna \"A\" \\ B");
  QStringList scopes = json.value("scope").toString().split(' ');
  // The order of the scopes in the answer is not fixed, so they are sorted before the comparison.
  scopes.sort();
  EXPECT_EQ(scopes.join(' ').toStdString(), "2 read");
  // Four characters for "read", one for "2" and one blank make 6 in either order.
  EXPECT_EQ(json.value("scope").toString().size(), 6) << "one blank between the scopes";

  // The very same request again: the first answer used the code up, so the second one must fail.
  const auto again = world.Token(Redeem(code));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Error(), "invalid_grant");
  EXPECT_EQ(again.Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(again.body, "{\"error\":\"invalid_grant\"}");
}

TEST(TokenEndpointTest, RedeemedScopesAreTheGrantedOnes) {
  OAuthWorld world;
  struct Case {
    const char* name;
    std::string authorize;  // the authorization request's scope part
    std::string redeem;     // the token request's scope part
    std::string scopes;     // sorted, blank-joined
  };
  // The default registration clears the scopes when none are asked for, so the token then has an
  // empty scope. A scope sent with the code can only narrow the authorized ones: of read and
  // write, asking for write leaves write.
  const Case cases[] = {
      {"asked at authorization", "&scope=read+2", "", "2 read"},
      {"none asked: cleared", "", "", ""},
      {"narrowed again at redemption", "&scope=read+write", "&scope=write", "write"},
  };
  for (const Case& c : cases) {
    const std::string code = world.Code(std::string(kRedirect) + c.authorize);
    ASSERT_FALSE(code.empty()) << c.name;
    // The address is passed along because the scope part takes the place of the default argument.
    const auto answer = world.Token(Redeem(code, kRedirect + c.redeem));
    ASSERT_EQ(answer.status, 200) << c.name << answer.body;
    QStringList scopes = answer.Json().value("scope").toString().split(' ', Qt::SkipEmptyParts);
    scopes.sort();
    EXPECT_EQ(scopes.join(' ').toStdString(), c.scopes) << c.name;
  }
}

TEST(TokenEndpointTest, CodeRedemptionChecks) {
  struct Case {
    const char* name;
    std::string authorize;   // appended to the authorization request
    std::string redeem;      // the token request, "<code>" replaced
    const char* error;       // null: 200
    bool code_left = false;  // refused before the code was taken
    Registration registration = {};
  };
  // Without the strict check an address other than the registered one is accepted at
  // authorization, and the token request must then repeat that one. The registered address does
  // not do in its place, and if none was given, none need be repeated.
  Registration loose;
  loose.check_redirect = false;
  Registration public_client;
  public_client.secret = u"";
  const std::string other = "&redirect_uri=https%3A%2F%2Fapp.example%2Fother";
  const std::string plain = "grant_type=authorization_code&client_id=app&client_secret=s3cret&code=<code>";
  const std::string pkce =
      std::string(kRedirect) + "&code_challenge=" + kTokenChallenge + "&code_challenge_method=S256";
  // The flag at the end of a row tells how far the request got. A wrong or missing secret stops it
  // early and the code can still be redeemed. A wrong address, scope or verifier is found only
  // after the code was taken, so the client has to authorize again. A verifier must match a stored
  // challenge, and is refused as well when the code has none.
  const Case cases[] = {
      // The client is checked before the code is taken.
      {"another client's id", kRedirect,
       "grant_type=authorization_code&client_id=other&client_secret=s3cret&code=<code>" + std::string(kRedirect),
       "invalid_grant", true},
      {"unknown code", kRedirect,
       "grant_type=authorization_code&client_id=app&client_secret=s3cret&code=x" + std::string(kRedirect),
       "invalid_grant", true},
      {"changed redirect address", kRedirect, plain + "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb2", "invalid_grant"},
      {"no redirect address: a bad request", kRedirect, plain, "invalid_request"},
      {"wrong secret", kRedirect,
       "grant_type=authorization_code&client_id=app&client_secret=nope&code=<code>" + std::string(kRedirect),
       "invalid_grant", true},
      {"no secret at all", kRedirect,
       "grant_type=authorization_code&client_id=app&code=<code>" + std::string(kRedirect), "invalid_request", true},
      {"no code", kRedirect,
       "grant_type=authorization_code&client_id=app&client_secret=s3cret" + std::string(kRedirect), "invalid_request",
       true},
      {"unregistered scope", kRedirect, plain + kRedirect + "&scope=admin", "invalid_scope"},
      {"verifier right", pkce, plain + kRedirect + "&code_verifier=" + kVerifier, nullptr},
      {"verifier wrong", pkce, plain + kRedirect + "&code_verifier=" + std::string(43, 'a'), "invalid_grant"},
      {"verifier missing", pkce, plain + kRedirect, "invalid_grant"},
      {"verifier for a code without challenge", kRedirect, plain + kRedirect + "&code_verifier=" + kVerifier,
       "invalid_grant"},
      {"given redirect address of the same origin, repeated", other, plain + other, nullptr, false, loose},
      {"given redirect address, the registered one repeated", other, plain + kRedirect, "invalid_grant", false, loose},
      {"no redirect address given, none repeated", "", plain, nullptr, false, loose},
      {"client without secret, empty secret", kRedirect,
       "grant_type=authorization_code&client_id=app&client_secret=&code=<code>" + std::string(kRedirect), nullptr,
       false, public_client},
      {"client without secret, a secret sent", kRedirect, plain + kRedirect, "invalid_grant", false, public_client},
  };
  for (const Case& c : cases) {
    // A new world for each case keeps its registration and its codes apart from those of the
    // others.
    OAuthWorld world;
    world.clients.Register(c.registration);
    const std::string code = world.Code(c.authorize);
    // A code is issued in every case, even where the request sends another one or none, because
    // the last check of the loop tries to redeem it.
    ASSERT_EQ(code.size(), 64U) << c.name;
    std::string body = c.redeem;
    // The placeholder is 6 characters long. The rows with an unknown code or without one do not
    // contain it and are sent unchanged.
    if (const std::size_t at = body.find("<code>"); at != std::string::npos) body.replace(at, 6, code);
    const auto answer = world.Token(body);
    if (c.error == nullptr) {
      EXPECT_EQ(answer.status, 200) << c.name << answer.body;
    } else {
      EXPECT_EQ(answer.status, 400) << c.name;
      EXPECT_EQ(answer.Error(), c.error) << c.name << answer.body;
    }
    // Once taken, the code is used up whatever the outcome; a refused
    // client leaves it.
    EXPECT_EQ(world.Token(Redeem(code)).status, c.code_left ? 200 : 400) << c.name;
  }
}

TEST(TokenEndpointTest, ACodePastItsMinuteIsRefused) {
  OAuthWorld world;
  // The clock is set 61 seconds back before the code is issued, one second past the minute, so the
  // test need not wait. The replacement has to come before the call to Code.
  world.clients.sources.now = [] { return static_cast<int64_t>(std::time(nullptr)) - 61; };
  const std::string code = world.Code();
  ASSERT_EQ(code.size(), 64U);
  EXPECT_EQ(world.Token(Redeem(code)).Error(), "invalid_grant");
}

TEST(TokenEndpointTest, ClientCredentials) {
  struct Case {
    const char* name;
    // No value here means that no client is registered at all, which differs from a registration
    // without a secret or without a service user.
    std::optional<Registration> registration;
    std::string body;
    std::optional<std::string> authorization;
    const char* error;  // null: 200
    const char* scope;  // of a token, sorted
  };
  Registration no_secret;
  no_secret.secret = std::nullopt;
  Registration empty_secret;
  empty_secret.secret = u"";
  Registration no_service_user;
  no_service_user.service_user = std::nullopt;
  Registration keeps;
  keeps.keep_default_scopes = true;
  Registration unknown_user;
  // The fakes know no user with this id, so the registration is found but its service user is not.
  unknown_user.service_user = 99;
  const std::string grant = "grant_type=client_credentials";
  // A failed client check answers invalid_grant if the request has a redirect address and
  // invalid_request if not, as the two rows with the wrong secret show. Rows that are about the
  // client therefore add redirect_uri=x. Without that parameter they would get the same error as a
  // request with a part missing. A role the service user does not hold is dropped from the scope
  // without an error, while an unregistered scope fails the request.
  const Case cases[] = {
      {"secret in the body", Registration{}, grant + "&client_id=app&client_secret=s3cret", std::nullopt, nullptr, ""},
      {"by Basic", Registration{}, grant, BasicCredentials("app:s3cret"), nullptr, ""},
      {"Basic secret, id in the body", Registration{}, grant + "&client_id=app", BasicCredentials("app:s3cret"),
       nullptr, ""},
      {"password grant with username and password", Registration{}, "grant_type=password&username=app&password=s3cret",
       std::nullopt, nullptr, ""},
      {"default scopes kept", keeps, grant + "&client_id=app&client_secret=s3cret", std::nullopt, nullptr,
       "4 read write"},
      {"scopes asked", Registration{}, grant + "&client_id=app&client_secret=s3cret&scope=write+4", std::nullopt,
       nullptr, "4 write"},
      {"unheld role asked", Registration{}, grant + "&client_id=app&client_secret=s3cret&scope=2", std::nullopt,
       nullptr, ""},
      {"unregistered scope", Registration{}, grant + "&client_id=app&client_secret=s3cret&scope=x", std::nullopt,
       "invalid_scope", nullptr},
      {"wrong secret", Registration{}, grant + "&client_id=app&client_secret=s3cres", std::nullopt, "invalid_request",
       nullptr},
      {"wrong secret with a redirect address", Registration{},
       grant + "&client_id=app&client_secret=s3cres&redirect_uri=x", std::nullopt, "invalid_grant", nullptr},
      {"no registered secret", no_secret, grant + "&client_id=app&client_secret=&redirect_uri=x", std::nullopt,
       "invalid_grant", nullptr},
      {"empty registered secret", empty_secret, grant + "&client_id=app&client_secret=&redirect_uri=x", std::nullopt,
       "invalid_grant", nullptr},
      {"no service user", no_service_user, grant + "&client_id=app&client_secret=s3cret&redirect_uri=x", std::nullopt,
       "invalid_grant", nullptr},
      {"service user unknown", unknown_user, grant + "&client_id=app&client_secret=s3cret&redirect_uri=x", std::nullopt,
       "invalid_grant", nullptr},
      {"no registration", std::nullopt, grant + "&client_id=app&client_secret=s3cret&redirect_uri=x", std::nullopt,
       "invalid_grant", nullptr},
      {"Basic without secret", Registration{}, grant, BasicCredentials("app"), "invalid_request", nullptr},
      {"bad Basic", Registration{}, grant, std::string("Basic %%%"), "invalid_request", nullptr},
  };
  for (const Case& c : cases) {
    OAuthWorld world;
    world.clients.Register(c.registration);
    const auto answer = world.Token(c.body, c.authorization);
    if (c.error != nullptr) {
      EXPECT_EQ(answer.status, 400) << c.name;
      EXPECT_EQ(answer.Error(), c.error) << c.name << answer.body;
      // Rows with an error have a null scope, which must not reach the string comparison below.
      continue;
    }
    ASSERT_EQ(answer.status, 200) << c.name << answer.body;
    const QJsonObject json = answer.Json();
    // The default registration has no user info template, so the answer holds just these five
    // members, listed here in sorted order.
    EXPECT_EQ(Keys(json), "access_token expires_in refresh_token scope token_type ") << c.name;
    QStringList scopes = json.value("scope").toString().split(' ', Qt::SkipEmptyParts);
    scopes.sort();
    EXPECT_EQ(scopes.join(' ').toStdString(), c.scope) << c.name;
  }
}

TEST(TokenEndpointTest, BadRequestsAndGrantTypes) {
  // Correct client data, so that the grant type or the one spoiled parameter of a row is the only
  // reason for its failure.
  const std::string client = "&client_id=app&client_secret=s3cret";
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: 200
  };
  // The grant type must match in full and in lower case; a known name with an X behind it is
  // unknown. A body that cannot be read is invalid_request even when its grant type is fine.
  const Case cases[] = {
      {"empty body", "", "unsupported_grant_type"},
      {"no grant type", "client_id=app&client_secret=s3cret", "unsupported_grant_type"},
      {"unknown grant type", "grant_type=implicit" + client, "unsupported_grant_type"},
      {"a grant type longer than a known one", "grant_type=client_credentialsX" + client, "unsupported_grant_type"},
      {"a grant type in capitals", "grant_type=PASSWORD" + client, "unsupported_grant_type"},
      {"a repeated parameter", "grant_type=client_credentials" + client + "&client_id=app", "invalid_request"},
      {"no client id", "grant_type=client_credentials&client_secret=s3cret", "invalid_request"},
      {"empty client id", "grant_type=client_credentials&client_id=&client_secret=s3cret", "invalid_request"},
      {"no secret", "grant_type=client_credentials&client_id=app", "invalid_request"},
      {"value too long", "grant_type=client_credentials" + client + "&scope=" + std::string(4097, 'a'),
       "invalid_request"},
      {"bad escape", "grant_type=client_credentials" + client + "&scope=%ZZ", "invalid_request"},
      {"refresh without its token", "grant_type=refresh_token" + client, "invalid_request"},
  };
  for (const Case& c : cases) {
    OAuthWorld world;
    const auto answer = world.Token(c.body);
    if (c.error == nullptr) {
      EXPECT_EQ(answer.status, 200) << c.name << answer.body;
    } else {
      EXPECT_EQ(answer.status, 400) << c.name;
      // The raw text is compared, so the answer may hold no member besides the error.
      EXPECT_EQ(answer.body, "{\"error\":\"" + std::string(c.error) + "\"}") << c.name;
    }
  }
}

TEST(TokenEndpointTest, WithoutApplicationContextEveryGrantFailsAndADatabaseOutageIsTemporary) {
  OAuthWorld world;
  // The host only points to the user manager; the world still owns it through users, so the
  // pointer can be cleared and set again below.
  world.site.host->user_manager = nullptr;
  EXPECT_EQ(world.Token("grant_type=client_credentials&client_id=app&client_secret=s3cret&redirect_uri=x").Error(),
            "invalid_grant");
  world.site.host->user_manager = world.users.get();

  // Without the database the registrations cannot be read: 503, and a
  // refresh token asked for meanwhile stays usable.
  const auto first = world.Token(Redeem(world.Code(std::string(kRedirect) + "&scope=write")));
  ASSERT_EQ(first.status, 200) << first.body;
  // The token goes back in a form body, where a + would be read as a blank, so it has to be
  // percent-encoded first.
  const std::string encoded = QUrl::toPercentEncoding(first.Json().value("refresh_token").toString()).toStdString();
  const std::string refresh =
      "grant_type=refresh_token&client_id=app&client_secret=s3cret&scope=write&refresh_token=" + encoded;
  // Cut off only now, because the refresh token had to be issued while the registrations could
  // still be read.
  world.clients.SetConnects(false);
  for (const std::string& body :
       {std::string("grant_type=client_credentials&client_id=app&client_secret=s3cret&redirect_uri=x"), refresh}) {
    const auto answer = world.Token(body);
    EXPECT_EQ(answer.status, 503) << body;
    EXPECT_EQ(answer.Error(), "temporarily_unavailable") << body;
  }
  world.clients.SetConnects(true);
  // This sends the refresh request that got 503 above once more. As a refresh token works a single
  // time, the 200 shows that the outage did not use it up.
  EXPECT_EQ(world.Token(refresh).status, 200);
}

TEST(TokenEndpointTest, RefreshRenewsOnceAndAFailedCheckUsesTheTokenUp) {
  struct Case {
    const char* name;
    std::string refresh;                       // the refresh request's further parameters
    std::optional<Registration> registration;  // at refresh time
    const char* error;                         // null: 200
  };
  // The same client id under another key: a refresh token belongs to the registration it was
  // issued for, and the matching id and secret are not enough.
  Registration other_key;
  other_key.key = 71;
  Registration keeps;
  keeps.keep_default_scopes = true;
  // The first token always has the scope write. When no scope is asked for and the registration
  // clears its scopes, nothing is left and the renewal fails. The scope read is registered, but
  // the token does not have it, so asking for it fails with invalid_request, unlike admin, which
  // is not registered and gives invalid_scope.
  const Case cases[] = {
      {"no scope asked, the registration keeps its scopes", "&client_secret=s3cret", keeps, nullptr},
      {"the same scope asked", "&client_secret=s3cret&scope=write", Registration{}, nullptr},
      {"no scope asked, the registration's cleared", "&client_secret=s3cret", Registration{}, "invalid_request"},
      {"unregistered scope", "&client_secret=s3cret&scope=admin", Registration{}, "invalid_scope"},
      {"scope wider than the token's after clearing", "&client_secret=s3cret&scope=read", Registration{},
       "invalid_request"},
      {"wrong secret", "&client_secret=nope&redirect_uri=x", Registration{}, "invalid_grant"},
      {"registration gone", "&client_secret=s3cret&redirect_uri=x", std::nullopt, "invalid_grant"},
      {"another registration", "&client_secret=s3cret&redirect_uri=x", other_key, "invalid_grant"},
  };
  for (const Case& c : cases) {
    OAuthWorld world;
    const std::string code = world.Code(std::string(kRedirect) + "&scope=write");
    const auto first = world.Token(Redeem(code));
    ASSERT_EQ(first.status, 200) << c.name << first.body;
    const std::string refresh_text = first.Json().value("refresh_token").toString().toStdString();
    ASSERT_FALSE(refresh_text.empty()) << c.name;
    const std::string encoded = QUrl::toPercentEncoding(QString::fromStdString(refresh_text)).toStdString();
    // Changed only after the first token was issued, so the case tests the registration as it is
    // at refresh time. No value removes the client.
    world.clients.Register(c.registration);
    const std::string body = "grant_type=refresh_token&client_id=app&refresh_token=" + encoded + c.refresh;
    const auto renewed = world.Token(body);
    if (c.error != nullptr) {
      EXPECT_EQ(renewed.status, 400) << c.name;
      EXPECT_EQ(renewed.Error(), c.error) << c.name << renewed.body;
    } else {
      ASSERT_EQ(renewed.status, 200) << c.name << renewed.body;
      const QJsonObject json = renewed.Json();
      // Both tokens must be new; a client has to store the refresh token of the latest answer.
      EXPECT_NE(json.value("refresh_token").toString().toStdString(), refresh_text) << c.name;
      EXPECT_NE(json.value("access_token"), first.Json().value("access_token")) << c.name;
      // Even with a registration that keeps its default scopes the renewed token has write alone,
      // as a renewal never goes beyond the old token's scopes.
      EXPECT_EQ(json.value("scope").toString().toStdString(), "write") << c.name;
    }
    // Renewed or refused, the old refresh text is gone.
    world.clients.Register(Registration{});
    // (A parameter may come once: the address is added only when missing.)
    const std::string again = body.find("redirect_uri=") == std::string::npos ? body + "&redirect_uri=x" : body;
    // The usual registration is back, so a missing or different one can no longer be the cause.
    // The redirect address is needed to get invalid_grant. In the row that asks for admin, this
    // answer in place of invalid_scope shows that the token is looked up before the scope is
    // checked.
    EXPECT_EQ(world.Token(again).Error(), "invalid_grant") << c.name;
  }
}

}  // namespace
}  // namespace vantorel
