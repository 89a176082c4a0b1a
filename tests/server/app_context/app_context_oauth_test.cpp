// The application context as the OAuth client's context: the settings it
// hands on, its token cache's maintenance ending the logins of a token that
// could not be renewed, and its authorized requests reaching the cache.
#include "server/app_context/app_context_oauth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "fake_login_tokens.h"
#include "server_core/net/http_client_message.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;

TEST(AppContextOAuth, HandsOnTheSettingsAsTheirTexts) {
  struct Case {
    uint8_t code;
    const char* cache;        // use_webclient_cache
    const char* oauth_cache;  // use_webclient_cache_oauth
  };
  // Unset, the outgoing requests' reuse is "true" and the token requests'
  // none.
  const Case cases[] = {{0, "true", ""}, {1, "false", "false"}, {2, "true", "true"}, {3, "all", "all"}};
  for (const Case& c : cases) {
    AppContextWorld world;
    world.settings.use_webclient_cache = c.code;
    world.settings.use_webclient_cache_oauth = c.code;
    AppContextOAuth& client = world.context->oauth_client();
    EXPECT_EQ(client.WebClientCacheSetting(), c.cache) << int{c.code};
    EXPECT_EQ(client.WebClientCacheOAuthSetting(), c.oauth_cache) << int{c.code};
  }

  AppContextWorld world;
  AppContextOAuth& client = world.context->oauth_client();
  EXPECT_EQ(client.CertPath(), "");
  EXPECT_EQ(client.WebAuthLoginService(), std::nullopt);
  world.settings.cert_path = "/srv/keys";
  world.settings.authservice = u"mapuser";
  world.settings.oauthtimeout = 600;
  EXPECT_EQ(client.CertPath(), "/srv/keys");
  EXPECT_EQ(client.WebAuthCertPath(), "/srv/keys");
  EXPECT_EQ(client.WebAuthLoginService(), std::u16string(u"mapuser"));
  EXPECT_EQ(client.OAuthIdleTimeout(), 600);
  world.settings.authservice = u"";
  EXPECT_EQ(client.WebAuthLoginService(), std::nullopt);
  EXPECT_EQ(client.OAuthProtocol(), &world.log);
  // Without an instance there is no database to read a profile from.
  EXPECT_EQ(client.WebAuthDatabasePool(), nullptr);
}

TEST(AppContextOAuth, AFailedRenewalEndsTheLoginsOfItsToken) {
  test_support::FakeLoginTokens logins;
  logins.records["LOGIN-1"] = LoginTokenUse{7};
  logins.records["LOGIN-2"] = LoginTokenUse{8};
  AppContextSeams seams = StandInAppContextSeams();
  seams.login_tokens = [&logins]() -> LoginTokenSeams* { return &logins; };
  AppContextWorld world(seams);
  OAuthTokenCache& cache = world.context->oauth_token_cache();
  auto token = std::make_unique<OAuthToken>();
  token->access_token = "AT";
  token->session_keys.insert("LOGIN-1");
  token->expiry = 0;  // due; without a refresh text it cannot be renewed
  cache.Add("7", std::move(token));
  ASSERT_EQ(cache.OwnerCount(), 1U);

  EXPECT_EQ(cache.Maintain(1'700'000'000), kNoTokenDue);

  EXPECT_EQ(cache.OwnerCount(), 0U);
  // Only the token's own login ends, and the user's other outside tokens
  // are left to the cache.
  EXPECT_EQ(logins.revoked, std::vector<std::string>{"LOGIN-1"});
  EXPECT_EQ(logins.records.count("LOGIN-1"), 0U);
  EXPECT_EQ(logins.records.count("LOGIN-2"), 1U);
}

TEST(AppContextOAuth, AnAuthorizedRequestAsksTheTokenCacheForItsBearer) {
  AppContextWorld world;
  HttpClientMessage message(0, 0, nullptr);
  AuthorizedRequest request;
  request.url = "https://127.0.0.1:9/api";
  request.authorization = kAuthorizeCachedBearer;
  request.user_or_profile = "mail";
  test_support::NotingLog log;
  // No profile can be read without a main database: nothing is sent.
  EXPECT_FALSE(world.context->SendAuthorizedRequest(message, request, &log));
  EXPECT_EQ(log.texts, std::vector<std::string>{"No bearer found"});
  EXPECT_EQ(log.ids, std::vector<uint32_t>{kMsgTokenRequestFailed});

  // A server-authentication profile comes from the main database too.
  request.authorization = 'b';
  test_support::NotingLog server_log;
  EXPECT_FALSE(world.context->SendAuthorizedRequest(message, request, &server_log));
}

}  // namespace
}  // namespace vantorel
