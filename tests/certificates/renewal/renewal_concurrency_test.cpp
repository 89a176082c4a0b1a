// Handshakes on eight threads while renewal passes swap the context of the
// certificate they are served and two sites register and unregister another
// certificate: every handshake completes.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <chrono>
#include <thread>

#include "../handshake_load.h"
#include "certificates/configs/host_certificate_registration.h"
#include "certificates/renewal/certificate_renewal.h"
#include "renewal_test_support.h"

namespace vantorel {
namespace {

using test_support::Bindings;
using test_support::FakeSite;
using test_support::LoopbackIp;
using test_support::NetworkPort;

constexpr int kRenewalClients = 8;
constexpr int kRenewalHandshakesPerClient = 20;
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
  test_support::HandshakeLoad load(registry, port, kRenewalClients, kRenewalHandshakesPerClient,
                                   [](int /*client*/, int /*turn*/) { return "r.test"; });
  ASSERT_TRUE(load.SetUp());

  // Both loops below run while the handshakes do, and on until each has
  // done its work at least once: on a slow machine the handshakes may end
  // before a renewal or a registration got the flag.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto in_time = [&] { return std::chrono::steady_clock::now() < give_up; };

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
    while ((load.Running() || churn_rounds.load() == 0) && in_time()) {
      for (FakeSite* churning : {&first, &second}) {
        EXPECT_TRUE(RegisterHostCertificate(test.environment, churning,
                                            {nullptr, other_chain.c_str(), other_key.c_str()}, shared));
      }
      for (FakeSite* churning : {&first, &second}) {
        EXPECT_TRUE(UnregisterHostCertificate(test.environment, churning, other_chain));
      }
      ++churn_rounds;
      // Leaves the flag free for a moment, so that the renewals get it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Every pass finds r.test due: its clock runs ahead by a year, an hour
  // more each time so that the back-off of a still-due renewal has passed.
  int swaps = 0;
  int64_t now = test_support::WallClock() + 364 * kDay;
  while ((load.Running() || swaps == 0) && in_time()) {
    registry.LockRead();
    SSL_CTX* before = registry.FindHostContext("r.test")->get();
    registry.UnlockRead();
    (void)RenewCertificates(test.environment, now, false);
    registry.LockRead();
    if (registry.FindHostContext("r.test")->get() != before) ++swaps;
    registry.UnlockRead();
    now += kRenewalRetrySeconds + 1;
  }
  EXPECT_TRUE(load.Finish()) << load.failed() << " failed, " << load.completed() << " completed";
  churn.join();
  EXPECT_GT(swaps, 0);
  EXPECT_GT(churn_rounds.load(), 0);
  registry.CloseSiteListeners(&site);
}

}  // namespace
}  // namespace vantorel
