// Handshakes on eight threads while renewal passes swap the context of the
// certificate they are served and two sites register and unregister another
// certificate: every handshake completes.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <thread>

#include "certificates/configs/host_certificate_registration.h"
#include "certificates/renewal/certificate_renewal.h"
#include "foundation/net/start_tls_socket.h"
#include "renewal_test_support.h"

namespace vantorel {
namespace {

using test_support::Bindings;
using test_support::FakeSite;
using test_support::LoopbackIp;
using test_support::NetworkPort;

constexpr int kClients = 8;
constexpr int kHandshakesPerClient = 20;
constexpr int64_t kDay = 86400;

TEST(RenewalConcurrencyTest, HandshakesCompleteWhileRenewalsSwapContextsAndSitesComeAndGo) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::InitTlsForTests();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  test_support::CertificateTestEnvironment test(pki);
  test.on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  ListenerRegistry& registry = test.registry;
  test_support::TemporaryDirectory files;

  // r.test: self-signed, made at registration and renewed by every pass
  // below (a year's validity, renewed from the day before its end).
  const std::string chain = files / "r.pem";
  const std::string key = files / "r.key";
  CertificateParams renewed;
  renewed.source = 1;
  renewed.lead_days = 255;
  renewed.SetKeyKind(2);
  renewed.key_parameter = NID_X9_62_prime256v1;
  renewed.host_name = "r.test";
  renewed.names = {"r.test"};
  const int port = NSquemot::test_support::FreeLoopbackPort();
  FakeSite site;
  site.tls = Bindings(LoopbackIp(), port);
  site.AddTlsHost("r.test", chain, key);
  ASSERT_TRUE(RegisterHostCertificate(test.environment, &site, {nullptr, chain.c_str(), key.c_str()}, renewed));
  ASSERT_TRUE(registry.OpenSiteListeners(&site, false, true));
  registry.LockRead();
  NSquemot::ListeningSocket* listener = registry.FindListener(NetworkPort(port), LoopbackIp())->Socket();
  registry.UnlockRead();

  std::atomic<bool> stop{false};
  std::vector<std::thread> servers;
  servers.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    servers.emplace_back([&] {
      char buffer[64];
      while (!stop) {
        pollfd entry{listener->Handle(), POLLIN, 0};
        if (poll(&entry, 1, 20) != 1) continue;
        std::unique_ptr<NSquemot::Socket> socket = listener->AcceptReady();
        if (!socket) continue;
        while (socket->Read(buffer, sizeof buffer, 8, 0) > 0) {
        }
      }
    });
  }

  NSquemot::SslContextRef client_context(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(client_context);
  // Which certificate is served is the other tests' business: every peer is
  // taken here.
  SSL_CTX_set_verify(client_context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  std::atomic<int> completed{0};
  std::atomic<int> failed{0};
  std::atomic<int> clients_left{kClients};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int n = 0; n < kHandshakesPerClient; ++n) {
        NSquemot::StartTlsSocket client(nullptr);
        client.SetContext(client_context.get());
        if (!client.Connect(NSquemot::test_support::LoopbackAddress(NetworkPort(port)), 40)) {
          ++failed;
          continue;
        }
        client.SetServerName("r.test");
        if (client.HandShake()) {
          ++completed;
        } else {
          ++failed;
        }
        (void)client.CloseForReuse();  // the server reads until this close either way
      }
      --clients_left;
    });
  }

  // Two sites share a configuration of the test CA's leaf b while the
  // renewals run: each registration and unregistration waits for the flag.
  std::atomic<int> churn_rounds{0};
  std::thread churn([&] {
    FakeSite first;
    FakeSite second;
    const std::string other_chain = pki.Certificate("b");
    const std::string other_key = pki.Key("b");
    CertificateParams shared;
    shared.host_name = "b.test";
    while (clients_left.load() > 0) {
      for (FakeSite* churning : {&first, &second}) {
        EXPECT_TRUE(RegisterHostCertificate(test.environment, churning,
                                            {nullptr, other_chain.c_str(), other_key.c_str()}, shared));
      }
      for (FakeSite* churning : {&first, &second}) {
        EXPECT_TRUE(UnregisterHostCertificate(test.environment, churning, other_chain));
      }
      ++churn_rounds;
    }
  });

  // Every pass finds r.test due: its clock runs ahead by a year, an hour
  // more each time so that the back-off of a still-due renewal has passed.
  int swaps = 0;
  int64_t now = test_support::WallClock() + 364 * kDay;
  while (clients_left.load() > 0) {
    registry.LockRead();
    SSL_CTX* before = registry.FindHostContext("r.test")->get();
    registry.UnlockRead();
    (void)RenewCertificates(test.environment, now, false);
    registry.LockRead();
    if (registry.FindHostContext("r.test")->get() != before) ++swaps;
    registry.UnlockRead();
    now += kRenewalRetrySeconds + 1;
  }
  for (std::thread& client : clients) client.join();
  churn.join();
  stop = true;
  registry.SignalStop();  // ends the accepts still waiting for a connection
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(completed.load(), kClients * kHandshakesPerClient);
  EXPECT_GT(swaps, 0);
  EXPECT_GT(churn_rounds.load(), 0);
  registry.CloseSiteListeners(&site);
}

}  // namespace
}  // namespace vantorel
