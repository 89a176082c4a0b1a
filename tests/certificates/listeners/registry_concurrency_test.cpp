// Handshakes with server names on eight threads while another thread swaps a
// configuration's context, adds and removes challenge certificates and opens
// and closes a site: every handshake completes.
#include <gtest/gtest.h>

#include "foundation/net/start_tls_socket.h"
#include "listener_test_support.h"

namespace vantorel {
namespace {

using test_support::Bindings;
using test_support::FakeSite;
using test_support::LoopbackIp;
using test_support::NetworkPort;

constexpr int kClients = 8;
constexpr int kHandshakesPerClient = 20;

TEST(RegistryConcurrencyTest, HandshakesCompleteWhileContextsAndSitesChange) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::InitTlsForTests();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  ListenerRegistry registry;
  auto configuration_a =
      test_support::ConfigurationFromFiles(registry, pki.Certificate("a"), pki.Key("a"), "a.test", {"a.test"});
  auto configuration_b =
      test_support::ConfigurationFromFiles(registry, pki.Certificate("b"), pki.Key("b"), "b.test", {"b.test"});
  ASSERT_TRUE(configuration_a && configuration_b);
  SSL_CTX* context_a = configuration_a->context.get();
  ASSERT_TRUE(registry.AddConfiguration(std::move(configuration_a)));
  ASSERT_TRUE(registry.AddConfiguration(std::move(configuration_b)));

  const int port = NSquemot::test_support::FreeLoopbackPort();
  FakeSite site;
  site.tls = Bindings(LoopbackIp(), port);
  site.AddTlsHost("a.test", pki.Certificate("a"), pki.Key("a"));
  site.AddTlsHost("b.test", pki.Certificate("b"), pki.Key("b"));
  ASSERT_TRUE(registry.OpenSiteListeners(&site, true, true));
  FakeSite churning;
  churning.tls = Bindings(LoopbackIp(), NSquemot::test_support::FreeLoopbackPort());
  churning.AddTlsHost("c.test", pki.Certificate("a"), pki.Key("a"));

  registry.LockRead();
  NSquemot::ListeningSocket* listener = registry.FindListener(NetworkPort(port), LoopbackIp())->Socket();
  registry.UnlockRead();

  // Servers: as many threads as clients, all on the one listener.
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
  // Which certificate a name gets is the other tests' business: here every
  // peer is taken, names without a host entry and challenge answers too.
  SSL_CTX_set_verify(client_context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  static const unsigned char kProtocols[] =
      "\x0a"
      "acme-tls/1\x08http/1.1";
  ASSERT_EQ(SSL_CTX_set_alpn_protos(client_context.get(), kProtocols, sizeof kProtocols - 1), 0);

  std::atomic<int> completed{0};
  std::atomic<int> failed{0};
  std::atomic<int> clients_left{kClients};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  const char* names[] = {"a.test", "b.test", "c.test", "x.test"};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; n < kHandshakesPerClient; ++n) {
        NSquemot::StartTlsSocket client(nullptr);
        client.SetContext(client_context.get());
        if (!client.Connect(NSquemot::test_support::LoopbackAddress(NetworkPort(port)), 40)) {
          ++failed;
          continue;
        }
        client.SetServerName(names[(i + n) % 4]);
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

  // The writer: swaps a.test's context, a challenge certificate for c.test
  // comes and goes, and a second site opens and closes.
  int rounds = 0;
  while (clients_left.load() > 0) {
    auto fresh = test_support::ConfigurationFromFiles(registry, pki.Certificate("a"), pki.Key("a"), "a.test", {});
    ASSERT_TRUE(fresh);
    SSL_CTX* next = fresh->context.get();
    ASSERT_TRUE(registry.ReplaceContext(context_a, std::move(fresh->context)));
    context_a = next;
    auto challenge = test_support::ConfigurationFromFiles(registry, pki.Certificate("a"), pki.Key("a"), "", {});
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(registry.AddChallengeCertificate("c.test", std::move(challenge->context)));
    EXPECT_TRUE(registry.OpenSiteListeners(&churning, true, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(registry.RemoveChallengeCertificate("c.test"));
    registry.CloseSiteListeners(&churning);
    ++rounds;
  }
  for (std::thread& client : clients) client.join();
  stop = true;
  registry.SignalStop();  // ends the accepts still waiting for a connection
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(completed.load(), kClients * kHandshakesPerClient);
  EXPECT_GT(rounds, 0);
  registry.CloseSiteListeners(&site);
}

}  // namespace
}  // namespace vantorel
