// The outside login through a real site on loopback against the test
// provider (scripts/peers/oauth_provider.sh: Django OAuth Toolkit behind
// gunicorn over TLS, PKCE required, exact redirect addresses). A raw client
// plays the browser at the site; outside_login_browser.py plays it at the
// provider, signing in there. The site's host maps the provider's answer to
// a user with a recording service (no service runner exists in this suite)
// and files the tokens in a real client token cache whose requests go to the
// provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "actions/service_call.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "foundation/tls/tls_init.h"
#include "loopback_port.h"
#include "provider_request_sender.h"
#include "server_core/net/http_client_message.h"
#include "server_core/net/http_client_pool.h"
#include "server_core/net/perform_http_request.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "site/login_accounts.h"
#include "site/web_site_fixture.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/request/http_request.h"
#include "web/workers/http_worker.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

using test_support::RawClient;
using test_support::SiteWorld;
using test_support::StatusOf;
using test_support::WorkerPool;

constexpr const char* kOutsideLogoutAddress = "https://id.example/end?id_token_hint=[IDT]&x=1";

std::string OutsideLoginEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The output of a command, its standard error dropped.
std::string OutsideLoginCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r"); pipe != nullptr) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::string OutsideLoginQuoted(const std::string& text) { return "'" + text + "'"; }

// The provider's script with its folder: "tokens" or "redirect ADDRESS".
std::string OutsideProviderScript(const std::string& arguments) {
  return OutsideLoginCommand(
      OutsideLoginEnvironment("VANTOREL_OAUTH_PROVIDER_SCRIPT") + " " + arguments.substr(0, arguments.find(' ')) + " " +
      OutsideLoginEnvironment("VANTOREL_OAUTH_PROVIDER_DIR") +
      (arguments.find(' ') == std::string::npos ? std::string()
                                                : " " + OutsideLoginQuoted(arguments.substr(arguments.find(' ') + 1))));
}

int OutsideProviderTokenCount() {
  const std::string count = OutsideProviderScript("tokens");
  return count.empty() ? -1 : std::atoi(count.c_str());
}

// The browser at the provider: "CALLBACK <address>" or "REFUSED <status>".
std::string SignInAtProvider(const std::string& authorize_address) {
  return OutsideLoginCommand(std::string("/usr/bin/python3 ") + VANTOREL_OUTSIDE_LOGIN_BROWSER + " " +
                             OutsideLoginQuoted(authorize_address) + " " +
                             OutsideLoginQuoted(OutsideLoginEnvironment("VANTOREL_OAUTH_PROVIDER_CA")));
}

// Maps every answer of the provider to user 1 (ann) and keeps what it got.
class OutsideLoginServices final : public ServiceCallExecutor {
 public:
  ServiceCallResult ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                       const ServiceCallFrame& /*frame*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string body = request.body != nullptr
                                 ? std::string(request.body.get(), static_cast<std::size_t>(request.content_length))
                                 : "";
    calls_.push_back(NSquemot::ToUtf8(request.api_path->name()) + ": " + body);
    (void)output.AppendStdString("user-pdk: 1");
    return ServiceCallResult::kDone;
  }
  ServiceCallResult ExecuteInProcessCall(std::u16string_view /*name*/, std::string_view /*body*/,
                                         NSquemot::RequestContext& /*caller*/, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    return ServiceCallResult::kFailed;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

// The token cache's context: the profile "auth" of the provider's login
// client, and token requests through a pool of its own whose TLS context
// trusts the provider's CA.
class OutsideLoginProviderHost final : public OAuthClientHost, public OAuthCacheBackend {
 public:
  OutsideLoginProviderHost(std::string ca_file, WebAuthProfile profile, UserContext& context)
      : cache(context, this), sender_(std::move(ca_file)), profile_(std::move(profile)) {}

  bool SendRequest(HttpClientMessage& message, const HttpRequestParams& params, bool /*use_pool*/,
                   bool /*use_name_cache*/) override {
    return sender_.Send(message, params);
  }
  std::optional<HeldBearer> HoldBearer(std::string_view /*profile*/, std::string_view /*scope*/,
                                       const UserEntry* /*user*/, std::string_view /*target*/,
                                       OAuthToken* /*request_token*/, NSquemot::GeneralLog* /*log*/) override {
    return std::nullopt;
  }
  std::optional<WebAuthProfile> ServerProfile(std::string_view /*profile*/, std::string_view /*target*/,
                                              const UserEntry* /*user*/, NSquemot::GeneralLog* /*log*/) override {
    return std::nullopt;
  }

  int64_t OAuthNow() const override { return static_cast<int64_t>(std::time(nullptr)); }
  uint16_t OAuthIdleTimeout() const override { return 0; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }
  bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* /*log*/) override {
    if (query.name != "auth") return false;
    out = profile_;
    return true;
  }
  bool ReadRefreshProfile(std::string_view name, std::string_view /*svc*/, WebAuthProfile& out,
                          NSquemot::GeneralLog* log) override {
    ProfileQuery query;
    query.name = name;
    return ReadProfile(query, out, log);
  }
  bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) override {
    return vantorel::RequestToken(*this, token, request, log);
  }
  std::optional<std::string> LogoutAddress(std::string_view profile) override {
    if (profile != "auth") return std::nullopt;
    return profile_.logout_address;
  }
  void RevokeLoginToken(std::string_view /*login_token*/) override {}

  OAuthTokenCache cache;

 private:
  test_support::ProviderRequestSender sender_;
  const WebAuthProfile profile_;
};

// What the site answered one request.
struct OutsideLoginAnswer {
  std::string text;
  int status() const { return StatusOf(text); }
  // A head line's value, or empty.
  std::string Header(const std::string& name) const {
    const std::string line = "\r\n" + name + ": ";
    const std::size_t at = text.find(line);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + line.size();
    return text.substr(begin, text.find("\r\n", begin) - begin);
  }
  // The value a Set-Cookie gives `name`, or nothing when none is set.
  std::optional<std::string> Cookie(const std::string& name) const {
    const std::string line = "\r\nSet-Cookie: " + name + "=";
    const std::size_t at = text.find(line);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = at + line.size();
    return text.substr(begin, text.find_first_of(";\r", begin) - begin);
  }
};

class OutsideLoginLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = OutsideLoginEnvironment("VANTOREL_OAUTH_PROVIDER_URL");
    if (provider_.empty()) {
      if (OutsideLoginEnvironment("CI") == "true") {
        FAIL() << "the provider is not running (scripts/peers/oauth_provider.sh)";
      }
      GTEST_SKIP() << "the provider is not running";
    }
    ASSERT_TRUE(NSquemot::InitNetworkAndTls("/nonexistent/", false));
    port_ = test_support::FreeLoopbackPort();
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    redirect_ = base_ + "login";
    ASSERT_EQ(OutsideProviderScript("redirect " + redirect_), "");

    world_ = std::make_unique<SiteWorld>(true, pool_.registry.get());
    ServerSettings& settings = *world_->settings;
    settings.host_table["*"].accepted = true;
    settings.port = port_;
    settings.sport = 0;
    settings.ips = std::set<std::string>{"127.0.0.1"};
    settings.authentication = kAuthenticationHeader | kAuthenticationCookie | kAuthenticationOauth;
    settings.default_auth = kAuthKindOauth;
    settings.auth_user = 5;
    settings.authuri = provider_ + "/o/authorize/?response_type=code&client_id=vt-login&scope=openid&redirect_uri=" +
                       FormEncode(redirect_) + "&state=[GET]";
    ASSERT_FALSE(world_->directory.Write("a.htm", "<html>the page</html>\n").empty());
    ASSERT_FALSE(world_->directory.Write("access-denied.htm", "<p>[ERROR]</p><p>[GET]</p>\n").empty());

    users_context_.methods = settings.authentication;
    users_context_.log = &world_->log;
    users_ = std::make_unique<UserManager>(users_context_);
    users_->ReplaceTable(test_support::TableOf(test_support::Accounts()));
    definitions_ = std::make_unique<DefinitionContext>(settings, definitions_log_);
    WebAuthProfile profile;
    profile.kind = 'c';
    profile.token_endpoint = provider_ + "/o/token/";
    profile.client_id = "vt-login";
    profile.body_password = "login-secret";
    profile.login_service = u"mapuser";
    profile.logout_address = kOutsideLogoutAddress;
    host_ = std::make_unique<OutsideLoginProviderHost>(OutsideLoginEnvironment("VANTOREL_OAUTH_PROVIDER_CA"),
                                                       std::move(profile), users_context_);
    world_->host->users = users_.get();
    world_->host->user_manager = users_.get();
    world_->host->definitions = definitions_.get();
    world_->host->external_tokens = &host_->cache;
    world_->host->service_calls = &services_;
    ASSERT_TRUE(world_->web->SetUpListeners());
    ASSERT_TRUE(pool_.Start());
  }
  void TearDown() override {
    if (world_ != nullptr) world_->web->Stop();
  }

  // One request to the site over a connection of its own; `cookies` is the
  // Cookie line's value (none when empty).
  OutsideLoginAnswer Get(const std::string& target, const std::string& cookies = {}) const {
    RawClient client(port_);
    EXPECT_TRUE(client.Connected());
    std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookies.empty()) head += "Cookie: " + cookies + "\r\n";
    head += "Connection: close\r\n\r\n";
    EXPECT_TRUE(client.Send(head));
    return OutsideLoginAnswer{client.ReadToClose(std::chrono::seconds(30))};
  }

  // The site's callback target for the provider's callback address.
  std::string CallbackTarget(const std::string& signed_in) const {
    const std::string prefix = "CALLBACK " + base_;
    EXPECT_EQ(signed_in.rfind(prefix, 0), 0U) << signed_in;
    return signed_in.rfind(prefix, 0) == 0 ? "/" + signed_in.substr(prefix.size()) : std::string();
  }

  // A page fetched signed out: the site sends the browser to the provider
  // with a fresh pending login. Answers the address and the login's nonce.
  std::pair<std::string, std::string> BeginLogin() const {
    const OutsideLoginAnswer sent = Get("/a.htm");
    EXPECT_EQ(sent.status(), 307) << sent.text;
    const std::string nonce = sent.Cookie("oauth_state").value_or("");
    EXPECT_EQ(nonce.size(), 43U) << sent.text;
    const std::string address = sent.Header("Location");
    EXPECT_EQ(address.rfind(provider_ + "/o/authorize/", 0), 0U) << address;
    EXPECT_NE(address.find("&state=" + nonce + "&code_challenge="), std::string::npos) << address;
    return {address, nonce};
  }

  std::string provider_;
  uint16_t port_ = 0;
  std::string base_;
  std::string redirect_;
  WorkerPool pool_;
  std::unique_ptr<SiteWorld> world_;
  test_support::LoginUsers users_context_;
  std::unique_ptr<UserManager> users_;
  test_support::CapturedLog definitions_log_;
  std::unique_ptr<DefinitionContext> definitions_;
  std::unique_ptr<OutsideLoginProviderHost> host_;
  OutsideLoginServices services_;
};

TEST_F(OutsideLoginLiveTest, ABrowserSignsInAtTheProviderAndOutAgain) {
  const auto [address, nonce] = BeginLogin();
  const std::string callback = CallbackTarget(SignInAtProvider(address));
  ASSERT_FALSE(callback.empty());
  EXPECT_NE(callback.find("state=" + nonce), std::string::npos) << callback;

  const std::string state_cookie = "oauth_state=" + nonce;
  const OutsideLoginAnswer signed_in = Get(callback, state_cookie);
  ASSERT_EQ(signed_in.status(), 303) << signed_in.text;
  EXPECT_EQ(signed_in.Header("Location"), base_ + "a.htm");
  const std::string login_token = signed_in.Cookie("rauth").value_or("");
  ASSERT_EQ(login_token.size(), 64U) << signed_in.text;
  // The service saw the provider's answer, tokens and all.
  const std::vector<std::string> calls = services_.Calls();
  ASSERT_EQ(calls.size(), 1U);
  std::smatch id_token;
  ASSERT_TRUE(std::regex_search(calls[0], id_token, std::regex(R"re("id_token": ?"([^"]+)")re"))) << calls[0];
  EXPECT_EQ(std::count(id_token[1].first, id_token[1].second, '.'), 2) << "a signed identity token";

  const OutsideLoginAnswer page = Get("/a.htm", "rauth=" + login_token);
  EXPECT_EQ(page.status(), 200) << page.text;
  EXPECT_NE(page.text.find("the page"), std::string::npos);

  // The same code and state a second time: the pending login is spent.
  const OutsideLoginAnswer replayed = Get(callback, state_cookie);
  EXPECT_EQ(replayed.status(), 403) << replayed.text;
  EXPECT_NE(replayed.text.find("Unable to login as auth user"), std::string::npos) << replayed.text;
  EXPECT_FALSE(replayed.Cookie("rauth").has_value() && !replayed.Cookie("rauth")->empty());
  EXPECT_EQ(services_.Calls().size(), 1U);

  // Logout sends the browser to the provider's logout address with the
  // identity token, and the login token is gone.
  std::string logout_address = kOutsideLogoutAddress;
  logout_address.replace(logout_address.find("[IDT]"), 5, id_token[1].str());
  const OutsideLoginAnswer logout = Get("/logout", "rauth=" + login_token + "; cauth=OAUTH");
  EXPECT_EQ(logout.status(), 307) << logout.text;
  EXPECT_EQ(logout.Header("Location"), logout_address);
  const OutsideLoginAnswer after = Get("/a.htm", "rauth=" + login_token);
  EXPECT_EQ(after.status(), 307) << after.text;
  EXPECT_EQ(after.Header("Location").rfind(provider_ + "/o/authorize/", 0), 0U);
}

TEST_F(OutsideLoginLiveTest, CallbacksTheBrowserDidNotAskForAreRefused) {
  struct Case {
    const char* what;
    // The callback's state and cookie: "[A]" the nonce of the login the code
    // was issued for, "[B]" another pending login's; an empty cookie is none.
    const char* state;
    const char* cookie;
  };
  const Case cases[] = {
      {"no login-state cookie", "[A]", ""},
      {"the cookie of another pending login", "[A]", "[B]"},
      // The pair is a pending login's own, but its verifier is not the one
      // the code's challenge was made from: the provider refuses the code.
      {"the code of one login with another's verifier", "[B]", "[B]"},
  };
  const int issued = OutsideProviderTokenCount();
  ASSERT_GE(issued, 0);
  for (const Case& c : cases) {
    const std::pair<std::string, std::string> first = BeginLogin();
    const std::string& address = first.first;
    const std::string& nonce_a = first.second;
    const std::string nonce_b = BeginLogin().second;
    std::string callback = CallbackTarget(SignInAtProvider(address));
    ASSERT_FALSE(callback.empty()) << c.what;
    const auto named = [&](const std::string& text) {
      return text == "[A]" ? nonce_a : text == "[B]" ? nonce_b : text;
    };
    callback.replace(callback.find("state=" + nonce_a) + 6, nonce_a.size(), named(c.state));
    const std::string cookie = *c.cookie == 0 ? std::string() : "oauth_state=" + named(c.cookie);
    const OutsideLoginAnswer refused = Get(callback, cookie);
    EXPECT_EQ(refused.status(), 403) << c.what << "\n" << refused.text;
    EXPECT_FALSE(refused.Cookie("rauth").has_value() && !refused.Cookie("rauth")->empty()) << c.what;
    EXPECT_TRUE(services_.Calls().empty()) << c.what;
  }
  EXPECT_EQ(OutsideProviderTokenCount(), issued);

  // A redirect address one character off the one the provider knows: the
  // provider sends the browser nowhere.
  ASSERT_EQ(OutsideProviderScript("redirect " + redirect_.substr(0, redirect_.size() - 1)), "");
  const std::string off = SignInAtProvider(BeginLogin().first);
  EXPECT_EQ(off.rfind("REFUSED", 0), 0U) << off;
  EXPECT_TRUE(services_.Calls().empty());
}

}  // namespace
}  // namespace vantorel
