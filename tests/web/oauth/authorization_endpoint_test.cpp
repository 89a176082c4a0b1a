// The authorization endpoint over a site whose users and client
// registrations are fakes: the bare 400s before a redirect address is
// known, the errors and codes sent to it, and what the code is bound to.
#include <gtest/gtest.h>

#include <string>

#include "oauth_world.h"

namespace vantorel {
namespace {

using test_support::OAuthWorld;
using test_support::Registration;

constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Until both the client and its registered address are known there is nowhere to send an error, so
// each refusal must be a 400 with no Location and an empty body. The last case has a good query
// and registration and lacks only the user.
TEST(AuthorizationEndpointTest, BareRefusalsBeforeTheRedirectAddressIsKnown) {
  // The client exists, but the redirect column of its row is null; this differs from "unknown
  // client", where the settings set has no row.
  Registration without_address;
  without_address.redirect = std::nullopt;
  struct Case {
    const char* name;
    std::string query;
    std::optional<Registration> registration;
    int64_t user;
  };
  const std::string ok = "response_type=code&client_id=app";
  const Case cases[] = {
      {"no parameters", "", Registration{}, 1},
      {"only blanks of parameters", "&&", Registration{}, 1},
      {"no response type", "client_id=app", Registration{}, 1},
      {"response type token", "response_type=token&client_id=app", Registration{}, 1},
      {"response type with more behind", "response_type=code+id_token&client_id=app", Registration{}, 1},
      {"no client id", "response_type=code", Registration{}, 1},
      {"unknown client", ok, std::nullopt, 1},
      {"registration without redirect address", ok, without_address, 1},
      {"nobody bound", ok, Registration{}, 0},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, so that no registration, code or bound user carries over from
    // the one before.
    OAuthWorld world;
    world.clients.Register(c.registration);
    const auto answer = world.Authorize(c.query, c.user);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.Header("Location"), "") << c.name;
    EXPECT_EQ(answer.Header("Content-Length"), "0") << c.name;
  }
  OAuthWorld world;
  // The world starts with a default registration, so only the lost connection can cause this
  // refusal. SetConnects also clears the pool; otherwise a kept connection could still answer.
  world.clients.SetConnects(false);
  EXPECT_EQ(world.Authorize(ok).status, 400) << "the registration cannot be read";
}

// Once the address is known, codes and errors alike travel in a 307 to the registered address,
// never to the one the request names. A refused address is therefore reported to the registered
// one as well.
TEST(AuthorizationEndpointTest, RedirectsWithTheCodeOrTheError) {
  // Without the check the request may omit the address or name another path, but the origin must
  // still match: /other gets a code, sent to /cb, while another host or port 444 gets
  // invalid_request.
  Registration loose;
  loose.check_redirect = false;
  // The registered address already has a query, so the code must be joined with "&" instead of
  // "?".
  Registration with_query;
  with_query.redirect = u"https://app.example/cb?tenant=1";
  Registration keeps;
  keeps.keep_default_scopes = true;
  struct Case {
    const char* name;
    Registration registration;
    std::string query;  // behind "response_type=code&client_id=app"
    const char* error;  // null: a code
    const char* location_start;
  };
  // The registered address, percent-encoded. The scope and challenge cases start with it so that
  // they pass the address check and can fail only for their own reason.
  const std::string here = "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb";
  // A challenge is accepted only with S256 and at its full 43 characters: substr(1) leaves 42 and
  // is refused, as is a challenge with no method. A method without a challenge is ignored, even
  // "plain".
  const Case cases[] = {
      {"registered address given", Registration{}, here, nullptr, "https://app.example/cb?code="},
      {"must match, none given", Registration{}, "", "invalid_request", "https://app.example/cb?&error="},
      {"must match, another path given", Registration{}, "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb2",
       "invalid_request", "https://app.example/cb?&error="},
      {"loose, none given", loose, "", nullptr, "https://app.example/cb?code="},
      {"loose, same origin", loose, "&redirect_uri=https%3A%2F%2Fapp.example%2Fother", nullptr,
       "https://app.example/cb?code="},
      {"loose, other host", loose, "&redirect_uri=https%3A%2F%2Fevil.example%2Fcb", "invalid_request",
       "https://app.example/cb?&error="},
      {"loose, other port", loose, "&redirect_uri=https%3A%2F%2Fapp.example%3A444%2Fcb", "invalid_request",
       "https://app.example/cb?&error="},
      {"registered address holds a query", with_query, "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb%3Ftenant%3D1",
       nullptr, "https://app.example/cb?tenant=1&code="},
      {"registered scopes", Registration{}, here + "&scope=read+4", nullptr, "https://app.example/cb?code="},
      {"unregistered scope", Registration{}, here + "&scope=read+admin", "invalid_scope",
       "https://app.example/cb?&error="},
      {"S256 challenge", Registration{}, here + "&code_challenge=" + kChallenge + "&code_challenge_method=S256",
       nullptr, "https://app.example/cb?code="},
      {"plain method", Registration{}, here + "&code_challenge=" + kChallenge + "&code_challenge_method=plain",
       "invalid_request", "https://app.example/cb?&error="},
      {"challenge without method", Registration{}, here + "&code_challenge=" + kChallenge, "invalid_request",
       "https://app.example/cb?&error="},
      {"challenge too short", Registration{},
       here + "&code_challenge=" + std::string(kChallenge).substr(1) + "&code_challenge_method=S256", "invalid_request",
       "https://app.example/cb?&error="},
      {"method without challenge", Registration{}, here + "&code_challenge_method=plain", nullptr,
       "https://app.example/cb?code="},
  };
  for (const Case& c : cases) {
    OAuthWorld world;
    world.clients.Register(c.registration);
    // The state decodes to "s&t x". It must come back encoded anew, with the plus as %20 and the
    // ampersand still as %26, since a bare "&" would cut the value short.
    const auto answer = world.Authorize("response_type=code&client_id=app" + c.query + "&state=s%26t+x");
    ASSERT_EQ(answer.status, 307) << c.name << answer.head;
    const std::string location = answer.Header("Location");
    EXPECT_TRUE(location.starts_with(c.location_start)) << c.name << ": " << location;
    EXPECT_TRUE(location.ends_with("&state=s%26t%20x")) << c.name << ": " << location;
    EXPECT_EQ(answer.LocationParameter("state"), "s&t x") << c.name;
    if (c.error == nullptr) {
      const std::string code = answer.LocationParameter("code").value_or("");
      EXPECT_EQ(code.size(), 64U) << c.name;
      // These characters need no percent-encoding, so the code can stand in the Location as it is.
      EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << c.name;
      EXPECT_EQ(answer.LocationParameter("error"), std::nullopt) << c.name;
    } else {
      // An absent parameter compares unequal to the expected text, so a missing error fails here
      // just as a wrong one does.
      EXPECT_EQ(answer.LocationParameter("error"), c.error) << c.name;
      EXPECT_EQ(answer.LocationParameter("code"), std::nullopt) << c.name;
    }
  }
}

// The granted scopes show only once the code is exchanged, so each case runs both endpoints. With
// no scope asked, the registered 0, read, 2, 4 and 9 apply: the wildcard 0 adds 2 and 3 and drops
// out, 4 and 9 go because anna lacks them, and "2 3 read" remains.
TEST(AuthorizationEndpointTest, TheCodeCarriesTheUsersRolesWithinTheAskedScopes) {
  Registration wildcard;
  // Role 3 is left out on purpose of this list: it can be granted only through the wildcard "0".
  wildcard.scopes = {u"0", u"read", u"2", u"4", u"9"};
  wildcard.keep_default_scopes = true;
  struct Case {
    const char* name;
    std::string scope;  // of the authorization request
    const char* granted;
  };
  // anna holds role 2 and the additional role 3; the wildcard adds both,
  // then goes itself, as do the registered roles she does not hold.
  const Case cases[] = {
      {"kept defaults", "", "2 3 read"},
      {"wildcard asked", "&scope=0", "2 3"},
      {"one role asked", "&scope=2", "2"},
      {"an unheld role asked", "&scope=9+read", "read"},
  };
  for (const Case& c : cases) {
    OAuthWorld world;
    world.clients.Register(wildcard);
    // Code returns an empty string when the authorization was refused, which the length check
    // catches before the exchange is tried.
    const std::string code = world.Code("&redirect_uri=https%3A%2F%2Fapp.example%2Fcb" + c.scope);
    ASSERT_EQ(code.size(), 64U) << c.name;
    // The exchange names the same client and redirect address as the authorization request, and
    // the default registration's secret.
    const auto answer = world.Token("grant_type=authorization_code&client_id=app&client_secret=s3cret&code=" + code +
                                    "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb");
    ASSERT_EQ(answer.status, 200) << c.name << answer.body;
    QStringList scopes = answer.Json().value("scope").toString().split(' ', Qt::SkipEmptyParts);
    // The order of the scopes in the answer is not part of the expectation; sorting puts the
    // digits before the names, as the cases write them.
    scopes.sort();
    EXPECT_EQ(scopes.join(' ').toStdString(), c.granted) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
