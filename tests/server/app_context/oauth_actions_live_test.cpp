// oauth-test and refresh-bearer through the application context's own
// registered handlers against the test provider
// (scripts/peers/oauth_provider.sh: Django OAuth Toolkit behind gunicorn
// over TLS on loopback): each grant's reply with its settings lines,
// captures and expiry, a wrong secret's failure form, the instance's token
// cache left as it was, and the administrator's drop of cached tokens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDomDocument>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "app_context/app_context_fixture.h"
#include "foundation/tls/tls_init.h"
#include "server_core/settings/settings_flags.h"
#include "user_fakes.h"
#include "user_request_run.h"
#include "users/oauth_token_cache.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

std::string ProviderSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The output of a shell command, its standard error dropped.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r"); pipe != nullptr) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  return output;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A token endpoint on 127.0.0.1 that answers one request with an access
// token but no lifetime, then closes.
class SilentLifetimeEndpoint {
 public:
  SilentLifetimeEndpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this] { Answer(); });
  }
  ~SilentLifetimeEndpoint() {
    ::shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(listener_);
  }
  SilentLifetimeEndpoint(const SilentLifetimeEndpoint&) = delete;
  SilentLifetimeEndpoint& operator=(const SilentLifetimeEndpoint&) = delete;

  int port() const { return port_; }

 private:
  void Answer() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    // The head and a form body fit in one read or a few; the answer goes
    // once the body's end has come.
    std::string request;
    char chunk[4096];
    for (;;) {
      const std::size_t head_end = request.find("\r\n\r\n");
      const std::size_t length_at = request.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos &&
          request.size() >= head_end + 4 + std::stoul(request.substr(length_at + 16))) {
        break;
      }
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string body = R"({"access_token":"A-silent","token_type":"Bearer"})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread server_;
};

// The users: 1 an administrator, 2 not.
constexpr int64_t kAdministrator = 1;
constexpr int64_t kOrdinaryUser = 2;

class OAuthActionsLiveTest : public testing::Test {
 protected:
  void SetUp() override {
    url_ = ProviderSetting("VANTOREL_OAUTH_PROVIDER_URL");
    if (url_.empty()) {
      if (ProviderSetting("CI") == "true") FAIL() << "the provider is not running (scripts/peers/oauth_provider.sh)";
      GTEST_SKIP() << "the provider is not running";
    }
    ASSERT_TRUE(NSquemot::InitNetworkAndTls("/nonexistent/", false));
    // Token requests open a connection of their own each, whose TLS context
    // reads SSL_CERT_FILE: the provider's test CA.
    world_.settings.use_webclient_cache = 1;
    // The provider listens on loopback, which a caller's request may reach
    // only where the instance allows it.
    world_.settings.SetFlag(flag::allow_local_requests, true);
    ::setenv("SSL_CERT_FILE", ProviderSetting("VANTOREL_OAUTH_PROVIDER_CA").c_str(), 1);
    users_ = test_support::FillTable(
        {test_support::HandRow(kAdministrator, u"admin", 1), test_support::HandRow(kOrdinaryUser, u"anna", 1)});
    users_->columns().rights[kRightAdmin][0] = 1;
    users_->BuildEntries(10, {}, {});
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Runs one action element as `user`; the reply, and the run's result in
  // `result`.
  std::string Run(const std::string& element, int64_t user, bool& result) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString("<request>" + element + "</request>"))) << element;
    std::string reply;
    result = test_support::RunFirstChildAs(*world_.context, *users_->FindByKey(user), document, world_.log, reply);
    return reply;
  }

  test_support::AppContextWorld world_;
  std::unique_ptr<UserTable> users_;
  std::string url_;
};

// The ticket of a granted reply; empty when none.
std::string TicketOf(const std::string& reply) {
  std::smatch found;
  return std::regex_search(reply, found, std::regex("<ticket>([^<]+)</ticket>")) ? found[1].str() : std::string();
}

TEST_F(OAuthActionsLiveTest, EachGrantAnswersItsTicketSettingsAndCaptures) {
  OAuthTokenCache& cache = world_.context->oauth_token_cache();
  const uint64_t cached_before = cache.OwnerCount();
  const std::string token_url = url_ + "/o/token/";
  struct Case {
    const char* what;
    std::string element;
    const char* settings;  // the settings block expected, a regular expression
    const char* request;   // a part of the captured request
  };
  const Case cases[] = {
      {"client credentials, the secret in the body",
       R"(<oauth-test type="o" scope="introspection" url=")" + token_url +
           R"(" client-id="vt-cc" client-secret="cc-secret&amp;=1"/>)",
       "<settings><head-type value=\"o\"/><head-url value=\"[^\"]+\"/><head-pk value=\"vt-cc\"/>"
       "<body-pssw value=\"cc-secret&amp;=1\"/></settings>",
       "grant_type=client_credentials&amp;client_secret=cc-secret%26%3D1&amp;client_id=vt-cc&amp;scope=introspection"},
      {"client credentials by Basic",
       R"(<oauth-test type="r" url=")" + token_url + R"(" head-uid="vt-cc" head-pwd="cc-secret&amp;=1"/>)",
       "<settings><head-type value=\"r\"/><head-url value=\"[^\"]+\"/><head-usrid value=\"vt-cc\"/>"
       "<head-pssw value=\"cc-secret&amp;=1\"/></settings>",
       "Authorization: Basic dnQtY2M6Y2Mtc2VjcmV0Jj0x"},
      {"the password grant",
       R"(<oauth-test type="Password" scope="read" url=")" + token_url +
           R"(" head-uid="vt-pw" head-pwd="pw-secret" body-uid="anna" body-pwd="Anna-pass 1"/>)",
       "<settings><head-type value=\"p\"/><head-url value=\"[^\"]+\"/><head-usrid value=\"vt-pw\"/>"
       "<head-pssw value=\"pw-secret\"/><body-usrid value=\"anna\"/><body-pssw value=\"Anna-pass 1\"/></settings>",
       "grant_type=password&amp;username=anna&amp;password=Anna-pass%201"},
  };
  std::string refresh;
  for (const Case& c : cases) {
    bool result = false;
    const std::string reply = Run(c.element, kOrdinaryUser, result);
    EXPECT_TRUE(result) << c.what << ": " << reply;
    EXPECT_FALSE(TicketOf(reply).empty()) << c.what << ": " << reply;
    EXPECT_TRUE(
        std::regex_search(reply, std::regex("<expiration>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</expiration>" +
                                            std::string(c.settings) + "<request>")))
        << c.what << ": " << reply;
    EXPECT_NE(reply.find(c.request), std::string::npos) << c.what << ": " << reply;
    EXPECT_NE(reply.find("<response>HTTP/1.1 200&#x0D;\n"), std::string::npos) << c.what << ": " << reply;
    EXPECT_NE(reply.find("&quot;access_token&quot;"), std::string::npos) << c.what << ": " << reply;
    QDomDocument parsed;
    EXPECT_TRUE(parsed.setContent(QString::fromStdString(reply))) << c.what;
    std::smatch found;
    if (std::regex_search(reply, found, std::regex("<refresh>([^<]+)</refresh>"))) refresh = found[1].str();
  }
  // The password grant's refresh token, beside a code: the refresh grant
  // (the code's kind; the password kind would ask for a password again),
  // without settings.
  ASSERT_FALSE(refresh.empty());
  bool result = false;
  const std::string renewed =
      Run(R"(<oauth-test url=")" + token_url + R"(" head-uid="vt-pw" head-pwd="pw-secret" code="unused" refresh=")" +
              refresh + R"("/>)",
          kOrdinaryUser, result);
  EXPECT_TRUE(result) << renewed;
  EXPECT_FALSE(TicketOf(renewed).empty()) << renewed;
  EXPECT_EQ(renewed.find("<settings>"), std::string::npos) << renewed;
  EXPECT_NE(renewed.find("grant_type=refresh_token&amp;refresh_token="), std::string::npos) << renewed;

  // A wrong secret: the failure form with the message and both captures.
  world_.log.ids.clear();
  const std::string refused =
      Run(R"(<oauth-test type="o" url=")" + token_url + R"(" client-id="vt-cc" client-secret="cc-secret&amp;=2"/>)",
          kOrdinaryUser, result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::regex_search(
      refused, std::regex("^<oauth-test type=\"error\" detail=\"Vice informaci naleznete v datech\"><request>[^<]*"
                          "client_secret=cc-secret%26%3D2[^<]*</request><response>HTTP/1.1 401&#x0D;\n[^<]*"
                          "invalid_client[^<]*</response></oauth-test>$")))
      << refused;
  EXPECT_EQ(world_.log.ids, std::vector<uint32_t>{kMsgTokenRequestFailed});

  // Where the instance does not allow local requests, nothing is sent to
  // the provider on loopback: the failure form names the host, without
  // captures.
  world_.settings.SetFlag(flag::allow_local_requests, false);
  world_.log.ids.clear();
  world_.log.texts.clear();
  const std::string kept_out =
      Run(R"(<oauth-test type="o" url=")" + token_url + R"(" client-id="vt-cc" client-secret="cc-secret&amp;=1"/>)",
          kOrdinaryUser, result);
  EXPECT_FALSE(result);
  EXPECT_EQ(kept_out, "<oauth-test type=\"error\" detail=\"Vice informaci naleznete v datech\"></oauth-test>");
  EXPECT_EQ(world_.log.ids, (std::vector<uint32_t>{kMsgTokenRequestFailed, kMsgTokenRequestFailed}));
  ASSERT_EQ(world_.log.texts.size(), 2U);
  EXPECT_NE(world_.log.texts[1].find("localhost"), std::string::npos) << world_.log.texts[1];

  // None of it reached the instance's token cache.
  EXPECT_EQ(cache.OwnerCount(), cached_before);
}

// The provider requires PKCE, and oauth-test has no verifier to send: a code
// the browser got reaches the token endpoint with the redirect address and
// the client's secret, and the provider's refusal comes back whole.
TEST_F(OAuthActionsLiveTest, ABrowsersCodeReachesTheTokenEndpoint) {
  const std::string redirect = "https://vantorel.test/auth/authorize";
  (void)CommandOutput(ProviderSetting("VANTOREL_OAUTH_PROVIDER_SCRIPT") + " redirect " +
                      Quoted(ProviderSetting("VANTOREL_OAUTH_PROVIDER_DIR")) + " " + Quoted(redirect));
  const std::string verifier(48, 'v');
  const std::string authorize = url_ + "/o/authorize/?response_type=code&client_id=vt-login&redirect_uri=" +
                                "https%3A%2F%2Fvantorel.test%2Fauth%2Fauthorize&code_challenge=" + verifier +
                                "&code_challenge_method=plain&state=s1";
  const std::string browser =
      CommandOutput(std::string("/usr/bin/python3 ") + VANTOREL_OUTSIDE_LOGIN_BROWSER + " " + Quoted(authorize) + " " +
                    Quoted(ProviderSetting("VANTOREL_OAUTH_PROVIDER_CA")));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(browser, found,
                                std::regex("^CALLBACK https://vantorel\\.test/auth/authorize\\?"
                                           "(?:.*&)?code=([A-Za-z0-9]+)")))
      << browser;
  const std::string code = found[1].str();

  bool result = true;
  const std::string reply =
      Run(R"(<oauth-test url=")" + url_ + R"(/o/token/" client-id="vt-login" )" +
              R"(client-secret="login-secret" redirect-uri=")" + redirect + R"(" code=")" + code + R"("/>)",
          kOrdinaryUser, result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::regex_search(
      reply, std::regex("^<oauth-test type=\"error\" detail=\"Vice informaci naleznete v datech\"><request>[^<]*"
                        "grant_type=authorization_code&amp;code=" +
                        code +
                        "&amp;client_secret=login-secret&amp;redirect_uri=https%3A%2F%2Fvantorel\\.test%2Fauth%2F"
                        "authorize&amp;client_id=vt-login</request><response>HTTP/1.1 400&#x0D;\n[^<]*"
                        "invalid_(?:request|grant)[^<]*</response></oauth-test>$")))
      << reply;
}

// An access token without a lifetime is no token to store in a profile.
TEST_F(OAuthActionsLiveTest, AnAnswerWithoutALifetimeGivesTheFailureForm) {
  SilentLifetimeEndpoint endpoint;
  ASSERT_GT(endpoint.port(), 0);
  bool result = true;
  const std::string reply =
      Run(R"(<oauth-test type="o" url="http://127.0.0.1:)" + std::to_string(endpoint.port()) + R"(/token"/>)",
          kOrdinaryUser, result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::regex_search(
      reply, std::regex("^<oauth-test type=\"error\" detail=\"Vice informaci naleznete v datech\"><request>[^<]*"
                        "grant_type=client_credentials</request><response>HTTP/1.1 200&#x0D;\n[^<]*"
                        "\\{&quot;access_token&quot;:&quot;A-silent&quot;[^<]*</response></oauth-test>$")))
      << reply;
  EXPECT_EQ(world_.log.ids, std::vector<uint32_t>{kMsgTokenRequestFailed});
}

TEST_F(OAuthActionsLiveTest, OnlyAnAdministratorDropsCachedTokensByProfileOrAll) {
  OAuthTokenCache& cache = world_.context->oauth_token_cache();
  for (const char* owner : {"7", "8"}) {
    auto token = std::make_unique<OAuthToken>();
    token->access_token = std::string("AT-") + owner;
    token->expiry = 4'000'000'000;
    cache.Add(owner, std::move(token));
  }
  struct Case {
    const char* what;
    int64_t user;
    const char* element;
    bool result;
    const char* reply;
    uint64_t cached_after;
  };
  const Case cases[] = {
      {"not an administrator", kOrdinaryUser, "<refresh-bearer/>", false,
       "<refresh-bearer status=\"error\" detail=\"Nemate patricna opravneni\"/>", 2},
      {"another profile", kAdministrator, "<refresh-bearer profile=\"other\"/>", true,
       "<refresh-bearer type=\"ok\" count=\"0\"/>", 2},
      {"the profile", kAdministrator, "<refresh-bearer profile=\"auth\"/>", true,
       "<refresh-bearer type=\"ok\" count=\"2\"/>", 0},
      {"all, none left", kAdministrator, "<refresh-bearer/>", true, "<refresh-bearer type=\"ok\" count=\"0\"/>", 0},
  };
  for (const Case& c : cases) {
    bool result = !c.result;
    EXPECT_EQ(Run(c.element, c.user, result), c.reply) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(cache.OwnerCount(), c.cached_after) << c.what;
  }
  cache.Add("9", std::make_unique<OAuthToken>());
  bool result = false;
  EXPECT_EQ(Run("<refresh-bearer/>", kAdministrator, result), "<refresh-bearer type=\"ok\" count=\"1\"/>");
  EXPECT_EQ(cache.OwnerCount(), 0U);
}

}  // namespace
}  // namespace vantorel
