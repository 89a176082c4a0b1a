// The OAuth client against a real provider (scripts/peers/oauth_provider.sh:
// Django OAuth Toolkit behind gunicorn over TLS on loopback): token requests
// of each grant, a renewal, a refused secret, a provider whose CA is not
// trusted, bearers of the cache and of server-authentication profiles at the
// provider's introspection endpoint, and one token for two threads. The
// profiles are the test's own; requests go through a connection pool made
// while SSL_CERT_FILE names the CA the test trusts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "foundation/tls/tls_init.h"
#include "provider_request_sender.h"
#include "server_core/net/http_client_message.h"
#include "server_core/net/http_client_pool.h"
#include "server_core/net/perform_http_request.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

// An unset variable and an empty one look the same to the callers. The null check is needed
// because a std::string must not be built from a null pointer.
std::string ProviderEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The number of access tokens the provider issued so far.
int ProviderTokenCount() {
  const std::string command = ProviderEnvironment("VANTOREL_OAUTH_PROVIDER_SCRIPT") + " tokens " +
                              ProviderEnvironment("VANTOREL_OAUTH_PROVIDER_DIR") + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  // -1 means that the script could not be started or printed nothing, which keeps it apart from a
  // provider that has issued 0 tokens.
  return output.empty() ? -1 : std::atoi(output.c_str());
}

class ProviderUserContext final : public UserContext {};

// Sends through a pool of its own, whose TLS context trusts `ca_file`; reads
// profiles from the test's table; its token cache requests for real.
class ProviderLiveHost final : public OAuthClientHost, public OAuthCacheBackend {
 public:
  explicit ProviderLiveHost(std::string ca_file) : sender_(std::move(ca_file)) {}

  // OAuthClientHost.
  bool SendRequest(HttpClientMessage& message, const HttpRequestParams& params, bool /*use_pool*/,
                   bool /*use_name_cache*/) override {
    // The two cache flags have no effect here; each request takes the sender's own pool and
    // thereby the CA given to the constructor.
    return sender_.Send(message, params);
  }
  std::optional<HeldBearer> HoldBearer(std::string_view profile, std::string_view scope, const UserEntry* /*user*/,
                                       std::string_view target, OAuthToken* request_token,
                                       NSquemot::GeneralLog* log) override {
    // The user is ignored, so the lookup rests on profile, scope, target and the request's token.
    // A bearer missing from the cache leads back into this object through ReadProfile and
    // RequestToken.
    BearerQuery query;
    query.request_token = request_token;
    query.profile = profile;
    query.scope = scope;
    query.target = target;
    return cache.GetBearer(query, log);
  }
  std::optional<WebAuthProfile> ServerProfile(std::string_view profile, std::string_view /*target*/,
                                              const UserEntry* /*user*/, NSquemot::GeneralLog* /*log*/) override {
    const auto found = profiles.find(std::string(profile));
    // An unknown name yields no profile, and a known one is returned as a copy, so the caller
    // cannot change the table.
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }

  // OAuthCacheBackend.
  int64_t OAuthNow() const override { return static_cast<int64_t>(std::time(nullptr)); }
  uint16_t OAuthIdleTimeout() const override { return 0; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }
  // Only the name of the query counts. On an unknown name `out` is left as it was.
  bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* /*log*/) override {
    const auto found = profiles.find(std::string(query.name));
    if (found == profiles.end()) return false;
    out = found->second;
    return true;
  }
  bool ReadRefreshProfile(std::string_view name, std::string_view /*svc*/, WebAuthProfile& out,
                          NSquemot::GeneralLog* log) override {
    // Renewals read the same table as first requests, so one entry in `profiles` serves both.
    ProfileQuery query;
    query.name = name;
    return ReadProfile(query, out, log);
  }
  bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) override {
    // The qualified name picks the free function; unqualified, the name would find this member.
    // Passing *this as the host closes the loop: the cache asks the backend for a token, and the
    // request goes out through SendRequest above.
    return vantorel::RequestToken(*this, token, request, log);
  }
  std::optional<std::string> LogoutAddress(std::string_view /*profile*/) override { return std::nullopt; }
  void RevokeLoginToken(std::string_view /*login_token*/) override {}

  // Nothing guards this map, so a test must fill it before it starts threads that use the cache.
  std::map<std::string, WebAuthProfile> profiles;
  ProviderUserContext context;
  // Members are initialised in the order of their declaration, so `context` has to stay above the
  // cache that is built from it.
  OAuthTokenCache cache{context, this};

 private:
  test_support::ProviderRequestSender sender_;
};

class OAuthProviderLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = ProviderEnvironment("VANTOREL_OAUTH_PROVIDER_URL");
    if (url_.empty()) {
      // On CI a missing provider is an error, since a skip could go unnoticed there. Either macro
      // leaves SetUp at once, and the test body, which needs host_, does not run.
      if (ProviderEnvironment("CI") == "true")
        FAIL() << "the provider is not running (scripts/peers/oauth_provider.sh)";
      GTEST_SKIP() << "the provider is not running";
    }
    // TLS is initialised before the host is created, because the host brings the sender with its
    // TLS context.
    ASSERT_TRUE(NSquemot::InitNetworkAndTls("/nonexistent/", false));
    host_ = std::make_unique<ProviderLiveHost>(ProviderEnvironment("VANTOREL_OAUTH_PROVIDER_CA"));
  }

  WebAuthProfile Profile(char kind, const std::string& client_id) const {
    WebAuthProfile profile;
    profile.kind = kind;
    profile.token_endpoint = url_ + "/o/token/";
    profile.client_id = client_id;
    return profile;
  }

  // POSTs "token=<token>" to the introspection endpoint with the request's
  // Authorization; the answer body when it was 200.
  std::optional<std::string> Introspect(AuthorizedRequest request, const std::string& token,
                                        test_support::CapturedLog& log) {
    // The request is a parameter by value, so filling it in leaves the caller's authorization
    // reusable. `url` and `body` live until the send has returned, which suffices even if the
    // request merely refers to them.
    const std::string url = url_ + "/o/introspect/";
    const std::string body = "token=" + FormEncode(token);
    request.url = url;
    request.expected_status = 200;
    request.body = body;
    request.has_body = true;
    request.content_type = "application/x-www-form-urlencoded";
    request.timeout_ms = 10000;
    request.size_limit = 8192;
    HttpClientMessage message(0, 0, nullptr);
    // A failed send and a status other than 200 give the same empty result, so the callers learn
    // only whether the endpoint opened.
    if (!SendAuthorizedRequest(*host_, message, request, &log) || message.status != 200) return std::nullopt;
    std::unique_ptr<char[]> copy;
    const uint64_t length = message.body.CopyToCharArray(&copy, false);
    // The length is passed along, so the text does not depend on a terminating zero.
    return std::string(copy.get(), length);
  }

  std::string url_;
  std::unique_ptr<ProviderLiveHost> host_;
};

TEST_F(OAuthProviderLiveTest, EachGrantGetsATokenAndAWrongSecretNone) {
  struct Case {
    const char* what;
    WebAuthProfile profile;
    const char* scope;
    bool granted;
    bool refresh;  // a refresh token comes along
  };
  WebAuthProfile in_body = Profile('o', "vt-cc");
  // Unless encoded, the '&' would end the secret at "cc-secret" in a form body and the provider
  // would refuse it.
  in_body.body_password = "cc-secret&=1";  // separators inside the value
  WebAuthProfile by_basic = Profile('r', "");
  // The client id is empty here, so the client is named only by the Basic user.
  by_basic.basic_user = "vt-cc";
  by_basic.basic_password = "cc-secret&=1";
  WebAuthProfile password = Profile('p', "vt-pw");
  // This grant needs two pairs of credentials: the Basic pair is the client's, the body pair the
  // user's.
  password.basic_user = "vt-pw";
  password.basic_password = "pw-secret";
  password.body_user = "anna";
  password.body_password = "Anna-pass 1";
  // The copy is taken after the secret was set, and only its last character differs, so a refusal
  // can be put down to the secret alone.
  WebAuthProfile wrong = in_body;
  wrong.body_password = "cc-secret&=2";
  const Case cases[] = {
      {"client credentials, the secret in the body", in_body, "introspection", true, false},
      {"client credentials by Basic", by_basic, "", true, false},
      {"password grant", password, "read", true, true},
      {"a wrong secret", wrong, "", false, false},
  };
  for (const Case& c : cases) {
    OAuthToken token;
    if (*c.scope != 0) token.scope = c.scope;
    // Recognisable values are set first, so that a token left alone can be told from one that was
    // cleared or overwritten.
    token.access_token = "before";
    token.expiry = 7;
    TokenRequest request;
    request.profile = &c.profile;
    request.kind = c.profile.kind;
    request.protocol_name = "provider";
    test_support::CapturedLog log;
    EXPECT_EQ(RequestToken(*host_, token, request, &log), c.granted) << c.what;
    if (!c.granted) {
      // The provider's 401 is examined: the token keeps its texts.
      EXPECT_EQ(token.access_token, "before") << c.what;
      EXPECT_EQ(token.expiry, 7) << c.what;
      // One failure is logged, and its text begins with the protocol name given in the request.
      EXPECT_EQ(log.Texts(kMsgTokenRequestFailed), std::vector<std::string>{"provider()"}) << c.what;
      continue;
    }
    EXPECT_EQ(token.access_token.size(), 30U) << c.what << ": " << token.access_token;
    // The 7 set above must have given way to the lifetime the provider states, 3600 seconds.
    EXPECT_EQ(token.expiry, 3600) << c.what;
    EXPECT_EQ(token.refresh_token.empty(), !c.refresh) << c.what;
    if (!c.refresh) continue;
    // The renewal with the refresh token gets a new pair.
    const std::string first = token.access_token;
    // The renewal writes into the same token it starts from, so both old texts are copied first:
    // one as the input of the request, both for the comparison afterwards.
    const std::string first_refresh = token.refresh_token;
    request.refresh = true;
    request.code_or_refresh = first_refresh;
    EXPECT_TRUE(RequestToken(*host_, token, request, &log)) << c.what;
    EXPECT_NE(token.access_token, first);
    EXPECT_FALSE(token.refresh_token.empty());
    EXPECT_NE(token.refresh_token, first_refresh);
  }
}

TEST_F(OAuthProviderLiveTest, AProviderOfAnUntrustedCaGetsNoRequest) {
  // The system's own CAs do not know the provider's test CA.
  ProviderLiveHost untrusted("/etc/ssl/certs/ca-certificates.crt");
  // The endpoint and the credentials are the same as in the granted case above, which leaves the
  // CA as the only reason for failure.
  WebAuthProfile profile = Profile('o', "vt-cc");
  profile.body_password = "cc-secret&=1";
  const int issued = ProviderTokenCount();
  OAuthToken token;
  TokenRequest request;
  request.profile = &profile;
  request.kind = 'o';
  request.protocol_name = "provider";
  test_support::CapturedLog log;
  EXPECT_FALSE(RequestToken(untrusted, token, request, &log));
  EXPECT_TRUE(token.access_token.empty());
  // The unchanged count shows that the provider issued nothing, which an empty token on this side
  // would not prove by itself.
  EXPECT_EQ(ProviderTokenCount(), issued);
}

TEST_F(OAuthProviderLiveTest, BearersOfTheCacheAndOfServerProfilesOpenTheIntrospection) {
  WebAuthProfile cached = Profile('o', "vt-cc");
  cached.body_password = "cc-secret&=1";
  host_->profiles["introspector"] = cached;
  test_support::CapturedLog log;
  AuthorizedRequest by_cache;
  by_cache.authorization = kAuthorizeCachedBearer;
  // With kAuthorizeCachedBearer these two fields carry a profile name and a scope instead of a
  // user and a password.
  by_cache.user_or_profile = "introspector";
  by_cache.password_or_scope = "introspection";
  // The cached bearer looks at itself.
  BearerQuery query;
  // Profile and scope match those of by_cache, so that the introspection request can use the
  // bearer fetched here.
  query.profile = "introspector";
  query.scope = "introspection";
  std::optional<HeldBearer> held = host_->cache.GetBearer(query, &log);
  ASSERT_TRUE(held.has_value());
  // The token comes out of the cache locked for reading. The text is copied while the lock is
  // held, and the lock is released before Introspect, which goes to the cache again for its own
  // bearer.
  const std::string bearer = held->token->access_token;
  held->token->UnlockRead();
  const std::optional<std::string> own = Introspect(by_cache, bearer, log);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(own->find("\"active\": true"), std::string::npos) << *own;

  WebAuthProfile fixed;
  fixed.kind = 't';
  // A profile of kind 't' carries the bearer itself in basic_user. It needs no token endpoint, as
  // nothing is requested for it.
  fixed.basic_user = bearer;
  host_->profiles["fixed"] = fixed;
  WebAuthProfile client = Profile('b', "");
  client.basic_user = "vt-cc";
  client.basic_password = "cc-secret&=1";
  host_->profiles["client"] = client;
  WebAuthProfile bare;
  bare.kind = 'n';
  host_->profiles["bare"] = bare;
  struct Case {
    const char* what;
    uint8_t authorization;
    const char* name_or_bearer;
    bool opened;
  };
  // The meaning of name_or_bearer depends on the authorization: for the kind letters it names a
  // profile in the table, for kAuthorizeGivenBearer it is the bearer itself. The token looked at
  // stays the same throughout, so only the way of authorizing decides the outcome.
  const Case cases[] = {
      {"kind t: the profile's fixed bearer", 't', "fixed", true},
      {"kind b: the client's Basic check", 'b', "client", true},
      {"kind n: no credentials", 'n', "bare", false},
      {"a given bearer the provider never issued", kAuthorizeGivenBearer, "NotAToken", false},
  };
  for (const Case& c : cases) {
    AuthorizedRequest request;
    request.authorization = c.authorization;
    request.user_or_profile = c.name_or_bearer;
    EXPECT_EQ(Introspect(request, bearer, log).has_value(), c.opened) << c.what;
  }
}

TEST_F(OAuthProviderLiveTest, TwoThreadsAskingForOneMissingBearerGetOneToken) {
  WebAuthProfile profile = Profile('o', "vt-cc");
  profile.body_password = "cc-secret&=1";
  host_->profiles["shared"] = profile;
  const int issued = ProviderTokenCount();
  // Without a number from the script the count would be -1, and the final comparison with issued +
  // 1 would mean nothing.
  ASSERT_GE(issued, 0);
  std::string bearers[2];
  std::thread askers[2];
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes only its
    // own element of `bearers`, and these are read after both joins, so no lock is needed.
    askers[i] = std::thread([this, &bearers, i] {
      BearerQuery query;
      query.profile = "shared";
      query.scope = "mail";
      std::optional<HeldBearer> held = host_->cache.GetBearer(query, nullptr);
      // A thread without a bearer leaves its text empty, which the checks after the joins report.
      if (!held) return;
      bearers[i] = held->token->access_token;
      held->token->UnlockRead();
    });
  }
  for (std::thread& asker : askers) asker.join();
  // Two failed threads would leave two equal empty texts, so equality alone is not enough.
  EXPECT_FALSE(bearers[0].empty());
  EXPECT_EQ(bearers[0], bearers[1]);
  // Equal bearers would not rule out a second token that was fetched and then discarded; the
  // provider's own count does.
  EXPECT_EQ(ProviderTokenCount(), issued + 1);
}

}  // namespace
}  // namespace vantorel
