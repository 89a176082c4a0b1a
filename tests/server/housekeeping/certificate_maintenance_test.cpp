// The housekeeping loop connected to the certificate code: with a short
// wait and a live instance, a quiet pass renews a certificate that came due
// while the loop ran, the pass having shortened the loop's wait to it.
#include "server/housekeeping/certificate_maintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../certificates/listener_test_support.h"
#include "../../certificates/support/certificate_environment_fixture.h"
#include "certificates/configs/host_certificate_registration.h"
#include "housekeeping_fakes.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using test_support::FakeHousekeeping;
using test_support::FakeStatistics;

constexpr int64_t kDay = 86400;

template <typename Condition>
bool MaintenanceEventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(CertificateMaintenanceTest, AQuietPassOfTheLoopRenewsACertificateThatCameDue) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::InitTlsForTests();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  test_support::CertificateTestEnvironment certificates(pki);
  vantorel::test_support::TemporaryDirectory files;
  const std::string chain = files / "site.pem";
  const std::string key = files / "site.key";

  // The issuer's first certificate ends three seconds from now; renewed ones
  // last a month.
  certificates.issuer.SetValidity(-2 * kDay, 2 * kDay + 3);
  CertificateParams wanted;
  wanted.source = 2;
  wanted.host_name = "a.test";
  wanted.names = {"a.test"};
  test_support::FakeSite site;
  ASSERT_TRUE(RegisterHostCertificate(certificates.environment, &site, {nullptr, chain.c_str(), key.c_str()}, wanted));
  certificates.issuer.SetValidity(-60, 30 * kDay);
  const int64_t first_end = certificates.registry.EarliestRenewalTime().load();

  FakeHousekeeping world({"A"}, kProcessFlagsAtStart | kProcessConsoleMode, 20, "meminfo_quarter_free");
  FakeStatistics instance;
  ASSERT_TRUE(world.Claim("A", instance));
  HousekeepingRenewalSignals signals(world.wait, world.event);
  CertificateEnvironment environment = certificates.environment;
  environment.renewal_signals = &signals;
  CertificateMaintenance maintenance(environment, world.http);
  HousekeepingContext context = world.Context();
  context.http = &maintenance;
  std::thread loop([&] { (void)RunHousekeepingLoop(context); });

  // The memory pass makes the wait 75 s; the certificate pass cuts it to the
  // seconds left.
  EXPECT_TRUE(MaintenanceEventually([&] { return world.wait.load() <= 3000; }));
  EXPECT_TRUE(MaintenanceEventually([&] { return certificates.issuer.Orders().size() == 2; }));
  EXPECT_TRUE(
      MaintenanceEventually([&] { return certificates.registry.EarliestRenewalTime().load() > first_end + kDay; }));
  EXPECT_GT(world.http.reaps.load(), 0) << "the idle-connection reaper still runs";

  world.table.ReleaseInstanceSlot(AsInstance(instance));
  world.event.Set();
  loop.join();
  EXPECT_TRUE(UnregisterHostCertificate(certificates.environment, &site, chain));
}

TEST(CertificateMaintenanceTest, ARegistrationThatMovesTheEarliestRenewalTimeWakesTheLoop) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::InitTlsForTests();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  test_support::CertificateTestEnvironment certificates(pki);
  // No instance was ever live and the wait is five minutes: only the wake
  // can end this loop soon.
  FakeHousekeeping world({"A"}, kProcessFlagsAtStart | kProcessConsoleMode, 300000);
  HousekeepingRenewalSignals signals(world.wait, world.event);
  CertificateEnvironment environment = certificates.environment;
  environment.renewal_signals = &signals;
  std::thread loop([&] { (void)RunHousekeepingLoop(world.Context()); });
  ASSERT_TRUE(MaintenanceEventually([&] { return world.event.Exists(); }));

  const auto registered = std::chrono::steady_clock::now();
  const std::string chain = pki.Certificate("a");
  const std::string key = pki.Key("a");
  test_support::FakeSite site;
  CertificateParams wanted;
  wanted.host_name = "a.test";
  ASSERT_TRUE(RegisterHostCertificate(environment, &site, {nullptr, chain.c_str(), key.c_str()}, wanted));
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - registered, std::chrono::seconds(10));
  EXPECT_NE(world.flags.load() & kProcessHousekeepingToEnd, 0);
}

}  // namespace
}  // namespace vantorel
