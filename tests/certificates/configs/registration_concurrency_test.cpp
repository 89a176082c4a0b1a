// Two sites register and unregister the same files over and over while
// another thread holds the certificate flag now and then and readers walk
// the configurations as handshakes do: every registration and unregistration
// succeeds and the registry ends empty, with its flag free.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "../listener_test_support.h"
#include "certificates/configs/certificate_flag.h"
#include "certificates/configs/host_certificate_registration.h"
#include "support/certificate_environment_fixture.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// Four threads share one environment and one chain and key pair: two sites register and unregister
// for a fixed number of rounds, while the flag holder and the reader loop until done is set.
// Failures gather in one atomic counter, because the worker threads report there instead of using
// test macros. The registry is judged after all four threads have been joined, so its final state
// no longer depends on timing.
TEST(RegistrationConcurrency, SitesComeAndGoWhileTheFlagIsTakenAndReadersWalk) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::InitTlsForTests();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  test_support::CertificateTestEnvironment test(pki);
  // The requested wait is ignored in favour of one real millisecond, which lets the flag holder
  // move on. It is set before the threads start because they share the environment.
  test.environment.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
  const std::string chain = pki.Certificate("a");
  const std::string key = pki.Key("a");
  CertificateParams wanted;
  wanted.lead_days = 1;
  wanted.host_name = "a.test";

  constexpr int kRounds = 25;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto come_and_go = [&](test_support::FakeSite& site) {
    for (int round = 0; round < kRounds; ++round) {
      if (!RegisterHostCertificate(test.environment, &site, {nullptr, chain.c_str(), key.c_str()}, wanted)) {
        failures.fetch_add(1);
      }
      if (!UnregisterHostCertificate(test.environment, &site, chain)) failures.fetch_add(1);
    }
  };
  test_support::FakeSite first;
  test_support::FakeSite second;
  std::thread flag_holder([&] {
    while (!done.load()) {
      // A failed try skips the turn, so this thread releases the flag only when it took it itself.
      if (TryTakeCertificateFlag(test.registry.CertificateFlag())) {
        std::this_thread::sleep_for(2ms);
        ReleaseCertificateFlag(test.registry.CertificateFlag());
      }
      std::this_thread::sleep_for(3ms);
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      test.registry.LockRead();
      for (const auto& [context, configuration] : test.registry.Configurations()) {
        // Under the read lock a configuration must sit under its own context pointer and have a
        // site.
        if (configuration->context.get() != context || configuration->sites.empty()) failures.fetch_add(1);
      }
      test.registry.UnlockRead();
    }
  });
  std::thread first_thread(come_and_go, std::ref(first));
  std::thread second_thread(come_and_go, std::ref(second));
  first_thread.join();
  second_thread.join();
  // Setting this after both sites finish keeps the contention up through their last round.
  done.store(true);
  flag_holder.join();
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  test.registry.LockRead();
  EXPECT_TRUE(test.registry.Configurations().empty());
  test.registry.UnlockRead();
  EXPECT_EQ(test.registry.EarliestRenewalTime().load(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(test.registry.CertificateFlag().load(), 0);
}

}  // namespace
}  // namespace vantorel
