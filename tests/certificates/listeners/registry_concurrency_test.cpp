// Handshakes with server names on eight threads while another thread swaps a
// configuration's context, adds and removes challenge certificates and opens
// and closes a site: every handshake completes.
#include <gtest/gtest.h>

#include "../handshake_load.h"
#include "listener_test_support.h"

namespace vantorel {
namespace {

using test_support::Bindings;
using test_support::FakeSite;
using test_support::LoopbackIp;
using test_support::NetworkPort;

constexpr int kRegistryClients = 8;
constexpr int kRegistryHandshakesPerClient = 20;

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

  static const unsigned char kProtocols[] =
      "\x0a"
      "acme-tls/1\x08http/1.1";
  const char* names[] = {"a.test", "b.test", "c.test", "x.test"};
  // Names without a host entry and challenge answers are taken too.
  test_support::HandshakeLoad load(
      registry, port, kRegistryClients, kRegistryHandshakesPerClient,
      [&](int client, int turn) { return names[(client + turn) % 4]; },
      [](SSL_CTX* context) { return SSL_CTX_set_alpn_protos(context, kProtocols, sizeof kProtocols - 1) == 0; });
  ASSERT_TRUE(load.SetUp());

  // The writer: swaps a.test's context, a challenge certificate for c.test
  // comes and goes, and a second site opens and closes.
  int rounds = 0;
  while (load.Running()) {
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
  EXPECT_TRUE(load.Finish()) << load.failed() << " failed, " << load.completed() << " completed";
  EXPECT_GT(rounds, 0);
  registry.CloseSiteListeners(&site);
}

}  // namespace
}  // namespace vantorel
