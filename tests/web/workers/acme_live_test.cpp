// Orders against pebble on loopback, with the connection workers answering
// the challenges on the default listeners: both methods, the second
// attempt, reused authorizations, rejected nonces, the account found again,
// and the written chain verified against pebble's own root and
// intermediate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../foundation/recording_log.h"
#include "../../foundation/tls_test_support.h"
#include "../../support/loopback_port.h"
#include "../../support/read_file.h"
#include "../../support/temporary_directory.h"
#include "certificates/acme/acme_answers.h"
#include "certificates/acme/acme_client.h"
#include "server_core/net/http_client_pool.h"
#include "server_core/web_site/default_bindings.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "worker_test_support.h"

namespace vantorel {
namespace {

using AcmeLiveMessages = std::vector<std::pair<uint32_t, std::string>>;

std::string AcmeLiveCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r"); pipe != nullptr) {
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  return output;
}

std::string AcmeLiveEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// What pebble needs from a test: where it is and which ports it validates.
struct PebbleInstance {
  std::string directory;
  std::string ca_file;
  std::string management;
  int http_port = 0;
  int tls_port = 0;
  bool Ok() const { return !directory.empty() && http_port > 0 && tls_port > 0; }
};

PebbleInstance DefaultPebble() {
  return {AcmeLiveEnvironment("VANTOREL_PEBBLE_DIRECTORY"), AcmeLiveEnvironment("VANTOREL_PEBBLE_CA"),
          AcmeLiveEnvironment("VANTOREL_PEBBLE_MANAGEMENT"),
          std::atoi(AcmeLiveEnvironment("VANTOREL_PEBBLE_HTTP_PORT").c_str()),
          std::atoi(AcmeLiveEnvironment("VANTOREL_PEBBLE_TLS_PORT").c_str())};
}

// A pebble of the test's own, with other rates or ports; stopped with the
// object.
class OwnPebble {
 public:
  OwnPebble(int http_port, int tls_port, int nonce_reject, int authorization_reuse) {
    const std::string output =
        AcmeLiveCommand(AcmeLiveEnvironment("VANTOREL_PEBBLE_SCRIPT") + " start " + folder_.path() + "/pebble " +
                        std::to_string(http_port) + " " + std::to_string(tls_port) + " " +
                        std::to_string(nonce_reject) + " " + std::to_string(authorization_reuse));
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      if (const std::size_t equals = line.find('='); equals != std::string::npos) {
        values[line.substr(0, equals)] = line.substr(equals + 1);
      }
      start = end + 1;
    }
    instance.directory = values["VANTOREL_PEBBLE_DIRECTORY"];
    instance.ca_file = values["VANTOREL_PEBBLE_CA"];
    instance.management = values["VANTOREL_PEBBLE_MANAGEMENT"];
    instance.http_port = http_port;
    instance.tls_port = tls_port;
    if (instance.directory.empty()) ADD_FAILURE() << "pebble did not start: " << output;
  }
  OwnPebble(const OwnPebble&) = delete;
  OwnPebble& operator=(const OwnPebble&) = delete;
  ~OwnPebble() {
    (void)AcmeLiveCommand(AcmeLiveEnvironment("VANTOREL_PEBBLE_SCRIPT") + " stop " + folder_.path() + "/pebble");
  }

  PebbleInstance instance;

 private:
  test_support::TemporaryDirectory folder_;
};

// Sends through a pool of its own (made after SSL_CERT_FILE names pebble's
// CA) and watches the exchange: the http-01 tokens of authorizations, and
// before each http-01 challenge is answered, what the challenge path serves
// on the http port to a request with an unrelated host.
class WatchingAcmeTransport final : public AcmeTransport {
 public:
  explicit WatchingAcmeTransport(int http_port) : http_port_(http_port) {}

  bool Perform(HttpClientMessage& message, const HttpRequestParams& params) override {
    const std::string url = params.url != nullptr ? params.url : "";
    if (const auto found = http_challenge_tokens_.find(url); found != http_challenge_tokens_.end()) {
      served_during_order.push_back(FetchChallenge(found->second));
      challenge_paths.push_back("/.well-known/acme-challenge/" + found->second);
    }
    if (url.find("/authZ/") != std::string::npos || url.find("/authz") != std::string::npos) {
      authorization_requests += 1;
    }
    HttpRequestParams own = params;
    own.pool = &pool_;
    own.name_cache = &pool_;
    const bool ok = PerformHttpRequest(message, own);
    if (ok && message.status == 200) {
      std::unique_ptr<char[]> copy;
      const uint64_t length = message.body.CopyToCharArray(&copy, false);
      AcmeAuthorizationAnswer authorization;
      if (length > 0 && ReadAcmeAuthorization(std::string_view(copy.get(), length), authorization)) {
        if (const AcmeChallengeAnswer* challenge = authorization.Find("http-01"); challenge != nullptr) {
          http_challenge_tokens_[challenge->url] = challenge->token;
        }
      }
    }
    return ok;
  }

  // The answer of the http port for `token`'s path, asked with an
  // unrelated host.
  std::string FetchChallenge(const std::string& token) const {
    test_support::RawClient client(http_port_);
    if (!client.Connected()) return "(no connection)";
    (void)client.Send("GET /.well-known/acme-challenge/" + token + " HTTP/1.1\r\nHost: unrelated.test\r\n\r\n");
    return client.ReadToClose(std::chrono::seconds(5));
  }

  std::vector<std::string> served_during_order;
  std::vector<std::string> challenge_paths;
  int authorization_requests = 0;

 private:
  int http_port_;
  HttpClientPool pool_;
  std::map<std::string, std::string> http_challenge_tokens_;
};

void AcmeLiveNoSleep(std::chrono::milliseconds step) {
  std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(20)));
}

int AcmeLiveFileMode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

class AcmeLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (AcmeLiveEnvironment("VANTOREL_PEBBLE_DIRECTORY").empty()) {
      if (AcmeLiveEnvironment("CI") == "true") FAIL() << "pebble is not running (scripts/peers/pebble.sh)";
      GTEST_SKIP() << "pebble is not running";
    }
    NSquemot::test_support::InitTlsForTests();
    ::setenv("SSL_CERT_FILE", AcmeLiveEnvironment("VANTOREL_PEBBLE_CA").c_str(), 1);
    InstallAcmeHandlerMaker(&MakeAcmeHttpChallengeHandler);
    ASSERT_TRUE(pool_.Start());
    files_.chain_file = folder_ / "site.pem";
    files_.key_file = folder_ / "site.key";
    wanted_.source = 2;
    wanted_.host_name = "site.test";
    wanted_.names = {"site.test"};
  }

  void TearDown() override {
    ::unsetenv(kDefaultHttpPortVariable);
    ::unsetenv(kDefaultHttpsPortVariable);
    ::unsetenv("SSL_CERT_FILE");
    if (IsSkipped()) return;
    if (HasFailure()) {
      for (const auto& [id, text] : log_.Messages()) std::fprintf(stderr, "logged %u: %s\n", id, text.c_str());
    }
    // Nothing of an order stays in the registry.
    for (const std::string& path : challenge_paths_) {
      const std::string head = "GET " + path + " HTTP/1.1\r\n\r\n";
      EXPECT_EQ(pool_.registry->FindHandler(head.c_str(), head.size(), nullptr), nullptr) << path;
    }
    EXPECT_EQ(pool_.registry->ChallengeHits("site.test"), 0U);
    EXPECT_EQ(pool_.registry->StateFlags() & kDefaultListenersOpen, 0);
  }

  // Where the default listeners open: pebble validates there unless a test
  // moves them away.
  static void PointDefaultListeners(int http_port, int tls_port) {
    ::setenv(kDefaultHttpPortVariable, std::to_string(http_port).c_str(), 1);
    ::setenv(kDefaultHttpsPortVariable, std::to_string(tls_port).c_str(), 1);
  }

  std::unique_ptr<AcmeClient> Client(const PebbleInstance& pebble, WatchingAcmeTransport& transport,
                                     const std::string& parameters) {
    folder_.Write(AccountStem(pebble) + ".cfg", parameters);
    // Each pebble has a CA of its own; the transport's pool reads the file
    // when it makes its first context.
    ::setenv("SSL_CERT_FILE", pebble.ca_file.c_str(), 1);
    AcmeClientOptions options;
    options.directory_url = pebble.directory;
    options.base_directory = folder_.path();
    options.transport = &transport;
    options.registry = pool_.registry.get();
    options.sleep = &AcmeLiveNoSleep;
    options.poll_step = std::chrono::milliseconds(20);
    return std::make_unique<AcmeClient>(options, &log_);
  }

  static std::string AccountStem(const PebbleInstance& pebble) {
    const std::size_t start = pebble.directory.find("//") + 2;
    return pebble.directory.substr(start, pebble.directory.find('/', start) - start);
  }

  // openssl verify of the chain file with pebble's root and intermediate.
  std::string VerifyChain(const PebbleInstance& pebble) {
    const std::string curl = "curl -sf --cacert " + pebble.ca_file + " " + pebble.management;
    const std::string root = folder_.Write("root.pem", AcmeLiveCommand(curl + "/roots/0"));
    const std::string intermediate = folder_.Write("intermediate.pem", AcmeLiveCommand(curl + "/intermediates/0"));
    return AcmeLiveCommand("openssl verify -CAfile " + root + " -untrusted " + intermediate + " " + files_.chain_file);
  }

  std::vector<uint32_t> LoggedIds() {
    std::vector<uint32_t> ids;
    for (const auto& [id, text] : log_.Messages()) ids.push_back(id);
    return ids;
  }

  test_support::WorkerPool pool_;
  test_support::TemporaryDirectory folder_;
  NSquemot::test_support::RecordingLog log_;
  CertificateConfig files_;
  CertificateParams wanted_;
  std::vector<std::string> challenge_paths_;
};

TEST_F(AcmeLiveTest, BothMethodsGetACertificateThatVerifiesAgainstPebblesIssuers) {
  const PebbleInstance pebble = DefaultPebble();
  ASSERT_TRUE(pebble.Ok());
  PointDefaultListeners(pebble.http_port, pebble.tls_port);
  const struct {
    const char* label;
    const char* parameters;
    uint32_t challenge_message;
  } cases[] = {
      {"tls-alpn-01 by default", "", kMsgAcmeTlsAlpnChallenge},
      {"PREFER=http", "PREFER=http\n", kMsgAcmeHttpChallenge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(files_.chain_file.c_str());
    std::remove(files_.key_file.c_str());
    WatchingAcmeTransport transport(pebble.http_port);
    auto client = Client(pebble, transport, c.parameters);
    ASSERT_TRUE(client->account_url().has_value());
    const std::size_t before = log_.Messages().size();
    ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
    const auto ids = LoggedIds();
    EXPECT_EQ(std::vector<uint32_t>(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end()),
              (std::vector<uint32_t>{kMsgAcmeOrderStarts, c.challenge_message, kMsgAcmeCertificateWritten}));
    EXPECT_NE(VerifyChain(pebble).find(": OK"), std::string::npos) << VerifyChain(pebble);
    EXPECT_EQ(AcmeLiveFileMode(files_.key_file), 0600);
    EXPECT_EQ(AcmeLiveFileMode(client->account_key_file()), 0600);
    if (c.challenge_message == kMsgAcmeHttpChallenge) {
      // While the order ran, any host got the key authorization as text;
      // afterwards the path serves nothing of the order.
      ASSERT_EQ(transport.served_during_order.size(), 1U);
      const std::string& served = transport.served_during_order[0];
      EXPECT_EQ(test_support::StatusOf(served), 200) << served;
      EXPECT_NE(served.find("Content-Type: text/plain"), std::string::npos) << served;
      EXPECT_NE(served.find("." + client->thumbprint()), std::string::npos) << served;
      const std::string token = transport.challenge_paths[0].substr(transport.challenge_paths[0].rfind('/') + 1);
      const std::string after = transport.FetchChallenge(token);
      EXPECT_EQ(after.find(client->thumbprint()), std::string::npos) << after;
      challenge_paths_ = transport.challenge_paths;
    }
  }
}

TEST_F(AcmeLiveTest, SecondStartFindsTheSameAccount) {
  const PebbleInstance pebble = DefaultPebble();
  ASSERT_TRUE(pebble.Ok());
  WatchingAcmeTransport first_transport(pebble.http_port);
  auto first = Client(pebble, first_transport, "");
  ASSERT_TRUE(first->account_url().has_value());
  const std::string key = test_support::ReadFile(first->account_key_file());
  WatchingAcmeTransport second_transport(pebble.http_port);
  auto second = Client(pebble, second_transport, "");
  EXPECT_EQ(second->account_url(), first->account_url());
  EXPECT_EQ(test_support::ReadFile(second->account_key_file()), key);
}

TEST_F(AcmeLiveTest, FailedTlsAlpnFallsBackToHttpAndBothFailingWritesNothing) {
  // The default listeners open away from where this pebble validates
  // tls-alpn-01; http-01 reaches them only in the first case.
  const int closed_tls = test_support::FreeLoopbackPort();
  const int http_port = test_support::FreeLoopbackPort();
  const int elsewhere = test_support::FreeLoopbackPort();
  OwnPebble own(http_port, closed_tls, 0, 0);
  ASSERT_TRUE(own.instance.Ok());
  PointDefaultListeners(http_port, elsewhere);
  {
    WatchingAcmeTransport transport(http_port);
    auto client = Client(own.instance, transport, "");
    ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
    const auto ids = LoggedIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), kMsgAcmeTlsAlpnChallenge), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), kMsgAcmeHttpChallenge), ids.end());
    EXPECT_EQ(ids.back(), kMsgAcmeCertificateWritten);
    EXPECT_NE(VerifyChain(own.instance).find(": OK"), std::string::npos);
    challenge_paths_ = transport.challenge_paths;
  }
  {
    std::remove(files_.chain_file.c_str());
    std::remove(files_.key_file.c_str());
    // A fresh free port may be the one the first case's listener gave back,
    // where this pebble validates http-01: the listeners must open elsewhere.
    int away = test_support::FreeLoopbackPort();
    while (away == http_port) away = test_support::FreeLoopbackPort();
    PointDefaultListeners(away, elsewhere);
    WatchingAcmeTransport transport(http_port);
    auto client = Client(own.instance, transport, "");
    const std::size_t before = log_.Messages().size();
    EXPECT_FALSE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
    const auto messages = log_.Messages();
    const AcmeLiveMessages order(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end());
    ASSERT_GE(order.size(), 2U);
    EXPECT_EQ(order[order.size() - 2], std::make_pair(kMsgAcmeAuthorizationInvalid, std::string("site.test")));
    EXPECT_EQ(order.back(), std::make_pair(kMsgAcmeLocalFailure, files_.chain_file));
    EXPECT_EQ(AcmeLiveFileMode(files_.chain_file), -1);
    EXPECT_EQ(AcmeLiveFileMode(files_.key_file), -1);
    challenge_paths_.insert(challenge_paths_.end(), transport.challenge_paths.begin(), transport.challenge_paths.end());
  }
}

TEST_F(AcmeLiveTest, ReusedAuthorizationGoesStraightToFinalize) {
  const int http_port = test_support::FreeLoopbackPort();
  const int tls_port = test_support::FreeLoopbackPort();
  OwnPebble own(http_port, tls_port, 0, 100);
  ASSERT_TRUE(own.instance.Ok());
  PointDefaultListeners(http_port, tls_port);
  WatchingAcmeTransport transport(http_port);
  auto client = Client(own.instance, transport, "");
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  const int asked = transport.authorization_requests;
  EXPECT_GT(asked, 0);
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  EXPECT_EQ(transport.authorization_requests, asked) << "the second order was ready at once";
  const auto ids = LoggedIds();
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 2, ids.end()),
            (std::vector<uint32_t>{kMsgAcmeOrderStarts, kMsgAcmeCertificateWritten}));
}

TEST_F(AcmeLiveTest, RejectedNoncesDoNotFailOrders) {
  const int http_port = test_support::FreeLoopbackPort();
  const int tls_port = test_support::FreeLoopbackPort();
  OwnPebble own(http_port, tls_port, 20, 0);
  ASSERT_TRUE(own.instance.Ok());
  PointDefaultListeners(http_port, tls_port);
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    WatchingAcmeTransport transport(http_port);
    auto client = Client(own.instance, transport, "");
    ASSERT_TRUE(client->account_url().has_value());
    EXPECT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  }
}

}  // namespace
}  // namespace vantorel
