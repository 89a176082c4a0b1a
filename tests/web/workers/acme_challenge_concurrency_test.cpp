// Orders add and remove their challenges while eight clients keep asking
// the challenge path on a site that listens on the default HTTP port and
// keep making acme-tls/1 handshakes on the default HTTPS port that the
// orders open and close: every answer is the site's or the order's key
// authorization, every completed acme-tls/1 handshake is served by a
// challenge certificate naming the identifier, and nothing of the orders
// stays behind.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../certificates/acme/fake_acme_server.h"
#include "../../foundation/recording_log.h"
#include "../../foundation/tls_test_support.h"
#include "../../support/loopback_port.h"
#include "../../support/temporary_directory.h"
#include "certificates/acme/acme_client.h"
#include "server_core/web_site/default_bindings.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "worker_test_support.h"

namespace vantorel {
namespace {

constexpr int kAcmeConcurrencyClients = 8;
constexpr int kAcmeConcurrencyOrders = 6;

void AcmeConcurrencyNoSleep(std::chrono::milliseconds /*step*/) { std::this_thread::yield(); }

// One handshake offering acme-tls/1 with SNI site.test on `port`; true when
// the server chose acme-tls/1, and then `names_identifier` tells whether
// its certificate names site.test. (Without a challenge certificate the
// default certificate answers and the protocol is not chosen.)
bool AcmeTlsHandshake(int port, bool& names_identifier) {
  names_identifier = false;
  NSquemot::SslContextRef context(SSL_CTX_new(TLS_client_method()));
  if (!context) return false;
  static const unsigned char kAlpn[] =
      "\x0a"
      "acme-tls/1";
  SSL_CTX_set_alpn_protos(context.get(), kAlpn, sizeof kAlpn - 1);
  test_support::RawClient client(port);
  if (!client.Connected()) return false;
  const timeval limit{5, 0};
  setsockopt(client.Handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  NSquemot::SslSession session(SSL_new(context.get()));
  SSL_set_fd(session.get(), client.Handle());
  SSL_set_tlsext_host_name(session.get(), "site.test");
  if (SSL_connect(session.get()) != 1) return false;
  const unsigned char* chosen = nullptr;
  unsigned chosen_length = 0;
  SSL_get0_alpn_selected(session.get(), &chosen, &chosen_length);
  if (std::string_view(reinterpret_cast<const char*>(chosen), chosen_length) != "acme-tls/1") return false;
  X509* certificate = SSL_get0_peer_certificate(session.get());
  names_identifier = certificate != nullptr && X509_check_host(certificate, "site.test", 0, 0, nullptr) == 1;
  return true;
}

TEST(AcmeChallengeConcurrency, ClientsMeetOnlyWholeChallengesWhileOrdersComeAndGo) {
  NSquemot::test_support::InitTlsForTests();
  InstallAcmeHandlerMaker(&MakeAcmeHttpChallengeHandler);
  const int http_port = test_support::FreeLoopbackPort();
  const int https_port = test_support::FreeLoopbackPort();
  ::setenv(kDefaultHttpPortVariable, std::to_string(http_port).c_str(), 1);
  ::setenv(kDefaultHttpsPortVariable, std::to_string(https_port).c_str(), 1);

  test_support::WorkerPool pool;
  ASSERT_TRUE(pool.Start());
  // A site on the default HTTP port: the orders' http-01 answers are served
  // on its listener, no default listener opens for them.
  test_support::StubSite site("site");
  site.workers = 4;
  site.delay = std::chrono::milliseconds(0);
  site.plain = test_support::Bindings(test_support::AnyIp(), http_port);
  site.AddHost("unrelated.test");
  ASSERT_TRUE(pool.registry->OpenSiteListeners(&site, true, false));

  test_support::TemporaryDirectory folder;
  test_support::FakeAcmeServer server;
  NSquemot::test_support::RecordingLog log;
  AcmeClientOptions options;
  options.directory_url = test_support::FakeAcmeServer::kDirectory;
  options.base_directory = folder.path();
  options.transport = &server;
  options.registry = pool.registry.get();
  options.sleep = &AcmeConcurrencyNoSleep;
  AcmeClient client(options, &log);
  ASSERT_TRUE(client.account_url().has_value());
  const std::string key_authorization = "tokH." + client.thumbprint();

  std::atomic<bool> done{false};
  std::atomic<int> foreign_answers{0};
  std::atomic<int> key_answers{0};
  std::atomic<int> handshakes{0};
  std::atomic<int> foreign_handshakes{0};
  std::vector<std::thread> clients;
  clients.reserve(kAcmeConcurrencyClients);
  for (int i = 0; i < kAcmeConcurrencyClients; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        test_support::RawClient http(http_port);
        if (http.Connected() &&
            http.Send("GET /.well-known/acme-challenge/tokH HTTP/1.1\r\nHost: unrelated.test\r\n\r\n")) {
          const std::string answer = http.ReadToClose(std::chrono::seconds(5));
          if (answer.find(key_authorization) != std::string::npos) {
            key_answers.fetch_add(1);
          } else if (answer.find("site unrelated.test") == std::string::npos) {
            foreign_answers.fetch_add(1);
          }
        }
        bool names_identifier = false;
        if (AcmeTlsHandshake(https_port, names_identifier)) {
          handshakes.fetch_add(1);
          if (!names_identifier) foreign_handshakes.fetch_add(1);
        }
      }
    });
  }
  CertificateConfig files;
  files.chain_file = folder / "site.pem";
  files.key_file = folder / "site.key";
  CertificateParams wanted;
  wanted.source = 2;
  wanted.host_name = "site.test";
  wanted.names = {"site.test"};
  int issued = 0;
  for (int order = 0; order < kAcmeConcurrencyOrders; ++order) {
    folder.Write("ca.test.cfg", order % 2 == 0 ? "PREFER=http\n" : "");
    AcmeClient order_client(options, &log);
    if (order_client.OrderCertificate(wanted, files, nullptr, &log)) ++issued;
  }
  done.store(true);
  for (std::thread& thread : clients) thread.join();

  EXPECT_EQ(issued, kAcmeConcurrencyOrders);
  EXPECT_EQ(foreign_answers.load(), 0);
  EXPECT_EQ(foreign_handshakes.load(), 0);
  const std::string head = "GET /.well-known/acme-challenge/tokH HTTP/1.1\r\n\r\n";
  EXPECT_EQ(pool.registry->FindHandler(head.c_str(), head.size(), nullptr), nullptr);
  EXPECT_EQ(pool.registry->ChallengeHits("site.test"), 0U);
  EXPECT_EQ(pool.registry->StateFlags() & kDefaultListenersOpen, 0);
  std::printf("key authorizations %d, acme-tls/1 handshakes %d\n", key_answers.load(), handshakes.load());
  pool.registry->CloseSiteListeners(&site);
  ::unsetenv(kDefaultHttpPortVariable);
  ::unsetenv(kDefaultHttpsPortVariable);
}

}  // namespace
}  // namespace vantorel
