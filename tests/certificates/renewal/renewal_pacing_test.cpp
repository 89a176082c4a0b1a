// How the certificate code paces the housekeeping loop: the wait the renewal
// pass leaves, the wake of registrations and unregistrations that move the
// earliest renewal time, and the pass that finds another certificate
// operation running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "certificates/renewal/certificate_renewal.h"
#include "renewal_test_support.h"

namespace vantorel {
namespace {

using NSquemot::test_support::TestPki;
using test_support::CertificateTestEnvironment;
using test_support::FakeSite;
using test_support::LeafMaker;

// Milliseconds, so 300 seconds: the wait most tests start from. The cases below rely on its lying
// between 5 and 400 seconds.
constexpr uint32_t kLoopWait = 300000;
// The largest wait the 32-bit field can hold, 4294967295 ms or about 49.7 days.
constexpr uint32_t kLongestWait = std::numeric_limits<uint32_t>::max();

// Leaves the key settings at their defaults, since these tests register key files that already
// exist.
CertificateParams WantedFor(const std::string& host, uint8_t source, uint8_t lead_days) {
  CertificateParams wanted;
  wanted.source = source;
  wanted.lead_days = lead_days;
  wanted.host_name = host;
  wanted.names = {host};
  return wanted;
}

// Three leaves of the test CA are made for each test. Every test then builds its own environment,
// so the registry, the wait and the wake count start fresh, and it steers which certificate is due
// first through the lead days.
class RenewalPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    for (const char* name : {"late", "early", "later"}) {
      ASSERT_TRUE(leaves_.Make(name, std::string(name) + ".test", "DNS:" + std::string(name) + ".test"));
    }
  }

  // More lead days move the renewal time of a leaf earlier. The host name is derived from the leaf
  // name, matching the DNS name given to the leaf in SetUp.
  [[nodiscard]] bool Register(CertificateTestEnvironment& test, FakeSite& site, const std::string& leaf, uint8_t source,
                              uint8_t lead_days) {
    const std::string chain = leaves_.Chain(leaf);
    const std::string key = leaves_.Key(leaf);
    return RegisterHostCertificate(test.environment, &site, {nullptr, chain.c_str(), key.c_str()},
                                   WantedFor(leaf + ".test", source, lead_days));
  }

  static int64_t RenewalTimeOf(ListenerRegistry& registry, const std::string& chain) {
    for (const auto& [context, configuration] : registry.Configurations()) {
      if (configuration->chain_file == chain) return configuration->RenewalTime();
    }
    // No such chain file. Zero lies in 1970, so a comparison with a present-day renewal time fails
    // instead of passing by accident.
    return 0;
  }

  TestPki pki_;
  LeafMaker leaves_{pki_};
};

TEST_F(RenewalPacingTest, ThePassLowersTheWaitToTheNextRenewalButNotBelowASecond) {
  constexpr int64_t kNow = 1800000000;
  struct Case {
    const char* what;
    std::optional<int64_t> seconds_to_renewal;  // none: no configuration
    uint32_t wait_before;
    uint32_t wait_after;
    bool with_files = true;  // without: as the default listeners' certificate
  };
  // Worked through: 5 s is 5000 ms, below 300000, so the wait drops. 400 s is 400000 ms, which
  // lowers only the longest wait. 50 days are 4320000000 ms, above the 32-bit limit; cut to 32
  // bits they would become 25032704 ms, about seven hours, so the wait has to stay as it was.
  const Case cases[] = {
      {"in five seconds", 5, kLoopWait, 5000},
      {"due this second", 0, kLoopWait, kShortestRenewalWait},
      {"after the wait", 400, kLoopWait, kLoopWait},
      {"before a longer wait", 400, kLongestWait, 400000},
      {"beyond 32 bits of milliseconds", 50 * 86400, kLongestWait, kLongestWait},
      {"no configuration", std::nullopt, kLoopWait, kLoopWait},
      {"only a certificate without files", 5, kLoopWait, kLoopWait, false},
  };
  for (const Case& c : cases) {
    CertificateTestEnvironment test(pki_);
    if (c.seconds_to_renewal) {
      // Built by hand instead of registered, so that the end of validity can be placed an exact
      // number of seconds after kNow.
      auto configuration = std::make_unique<CertificateConfig>();
      configuration->context.reset(SSL_CTX_new(TLS_server_method()));
      if (c.with_files) configuration->chain_file = pki_.Path("not-written.pem");  // nothing on disk to reload
      configuration->not_after = kNow + *c.seconds_to_renewal;
      ASSERT_TRUE(test.registry.AddConfiguration(std::move(configuration)));
    }
    // The return value is the plain distance in milliseconds, without the limits put on the wait:
    // a renewal due this second answers 0 while the wait stops at kShortestRenewalWait. A
    // configuration without files counts as nothing to renew.
    const int64_t answer = c.seconds_to_renewal && c.with_files ? *c.seconds_to_renewal * 1000 : kNoRenewalDue;
    // The forced pass computes the earliest time, an ordinary one before it
    // only paces the loop by it.
    for (const bool forced : {true, false}) {
      // Set again for each pass, because the forced one may already have lowered it and would hide
      // what the ordinary one does.
      test.signals.wait = c.wait_before;
      EXPECT_EQ(RenewCertificates(test.environment, kNow, forced), answer) << c.what;
      EXPECT_EQ(test.signals.wait.load(), c.wait_after) << c.what << (forced ? ", forced" : "");
    }
    // The pass adjusts the wait directly and wakes nobody; wakes come from registrations and
    // unregistrations.
    EXPECT_EQ(test.signals.wakes.load(), 0) << c.what;
  }
}

TEST_F(RenewalPacingTest, RegistrationsThatMoveTheEarliestRenewalTimeWakeTheLoop) {
  CertificateTestEnvironment test(pki_);
  FakeSite site;
  ASSERT_TRUE(Register(test, site, "late", 0, 0));
  EXPECT_EQ(test.signals.wakes.load(), 1) << "the first configuration sets the earliest time";
  ASSERT_TRUE(Register(test, site, "early", 0, 1));
  EXPECT_EQ(test.signals.wakes.load(), 2) << "a day's lead comes earlier";
  // Without lead days this one is due about a day after "early", so the earliest time stays and
  // the loop can sleep on.
  ASSERT_TRUE(Register(test, site, "later", 0, 0));
  EXPECT_EQ(test.signals.wakes.load(), 2) << "a later renewal leaves the earliest time";
  EXPECT_EQ(test.registry.EarliestRenewalTime().load(), RenewalTimeOf(test.registry, leaves_.Chain("early")));
}

TEST_F(RenewalPacingTest, UnregisteringTheEarliestConfigurationRecomputesTheTime) {
  CertificateTestEnvironment test(pki_);
  FakeSite first;
  FakeSite second;
  ASSERT_TRUE(Register(test, first, "early", 0, 1));
  ASSERT_TRUE(Register(test, second, "late", 0, 0));
  // Counted from here, so the checks below see only the wakes of the unregistrations.
  const int wakes = test.signals.wakes.load();
  const int64_t late = RenewalTimeOf(test.registry, leaves_.Chain("late"));
  // The rest proves something only if "early" really is the one that sets the earliest time.
  ASSERT_LT(test.registry.EarliestRenewalTime().load(), late);

  EXPECT_TRUE(UnregisterHostCertificate(test.environment, &first, leaves_.Chain("early")));
  EXPECT_EQ(test.registry.EarliestRenewalTime().load(), late);
  // Moving the earliest time later wakes the loop too, not just moving it forward.
  EXPECT_EQ(test.signals.wakes.load(), wakes + 1);
  EXPECT_TRUE(UnregisterHostCertificate(test.environment, &second, leaves_.Chain("late")));
  // With the last configuration gone the time returns to the value for nothing due, and that
  // change also counts as a wake.
  EXPECT_EQ(test.registry.EarliestRenewalTime().load(), kNoRenewalDue);
  EXPECT_EQ(test.signals.wakes.load(), wakes + 2);
  // With nothing left the pass leaves the wait alone.
  EXPECT_EQ(RenewCertificates(test.environment, test_support::WallClock(), true), kNoRenewalDue);
  EXPECT_EQ(test.signals.wait.load(), kLoopWait);
}

TEST_F(RenewalPacingTest, ADueCertificateThatIsNeverMadeIsWarnedAboutHourly) {
  CertificateTestEnvironment test(pki_);
  FakeSite site;
  // Two days of validity and three days' lead: due from the start.
  ASSERT_TRUE(Register(test, site, "late", 0, 3));
  int64_t not_after = 0;
  // There is a single configuration, so the loop simply picks its end of validity.
  for (const auto& [context, configuration] : test.registry.Configurations()) not_after = configuration->not_after;
  const auto end = static_cast<std::time_t>(not_after);
  // The expected text is built in local time, as the logged line is, so the test does not depend
  // on the machine's time zone. Months count from 0 and years from 1900 in std::tm, hence the
  // additions below.
  std::tm fields{};
  ASSERT_NE(localtime_r(&end, &fields), nullptr);
  char line[128];
  std::snprintf(line, sizeof line,
                "%02d.%02d.%04d %02d:%02d:%02d, upozorneni 3 dni predem, nenastavena automaticka obnova.",
                fields.tm_mday, fields.tm_mon + 1, fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
  const int at_registration = test_support::CountLogged(site, kMsgCertificateDue, line);
  EXPECT_EQ(at_registration, 1);
  // The warning of the registration counts: no pass repeats it within the hour.
  (void)RenewCertificates(test.environment, test_support::WallClock() + 10, true);
  (void)RenewCertificates(test.environment, test_support::WallClock() + kRenewalRetrySeconds - 10, false);
  // The two passes lie 10 seconds after the registration and 10 seconds before the retry time
  // ends, one forced and one ordinary: neither may add a line.
  EXPECT_EQ(test_support::CountLogged(site, kMsgCertificateDue, line), at_registration);

  const int64_t first = test_support::WallClock() + kRenewalRetrySeconds + 1;
  // The certificate is still due after the warning, so the pass asks to be run again after one
  // full retry interval, given in milliseconds.
  EXPECT_EQ(RenewCertificates(test.environment, first, false), kRenewalRetrySeconds * 1000);
  EXPECT_EQ(test_support::CountLogged(site, kMsgCertificateDue, line), at_registration + 1);
  // Not again within the hour, whatever runs the pass.
  (void)RenewCertificates(test.environment, first + kRenewalRetrySeconds / 2, false);
  (void)RenewCertificates(test.environment, first + kRenewalRetrySeconds / 2, true);
  EXPECT_EQ(test_support::CountLogged(site, kMsgCertificateDue, line), at_registration + 1);
  (void)RenewCertificates(test.environment, first + kRenewalRetrySeconds, false);
  // Exactly one interval after the last warning is enough for the next one; the limit itself is
  // included.
  EXPECT_EQ(test_support::CountLogged(site, kMsgCertificateDue, line), at_registration + 2);
}

// An issuer that holds every order until released, then hands it on.
class HeldIssuer final : public CertificateIssuer {
 public:
  // Keeps a reference only, so the wrapped issuer has to outlive this one.
  explicit HeldIssuer(CertificateIssuer& next) : next_(next) {}

  // Announces the order, then blocks its thread until Release. Whoever calls it keeps the
  // certificate operation open meanwhile, which is the state the test below needs.
  bool OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration, EVP_PKEY* key,
                        NSquemot::GeneralLog& log) override {
    std::unique_lock<std::mutex> hold(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
    // The mutex guards only the two flags and is given up before the real order runs, so that the
    // other methods are not blocked by it.
    hold.unlock();
    return next_.OrderCertificate(parameters, configuration, key, log);
  }
  // Works whether the order has already arrived or not, because the flag is checked before
  // waiting. False means that no order came within 20 seconds.
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [this] { return entered_; });
  }
  // The flag is never cleared again, so orders after the release pass straight through.
  void Release() {
    const std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  CertificateIssuer& next_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(RenewalPacingTest, WhileAnotherOperationHoldsTheFlagThePassRetriesInTenSeconds) {
  CertificateTestEnvironment test(pki_);
  HeldIssuer held(test.issuer);
  // Swapped in before the registration. The leaf files already exist, so registering places no
  // order and does not block here.
  test.environment.issuer = &held;
  // Gives the retrying registration a short real pause, so that it does not spin while the flag is
  // held.
  test.on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  FakeSite renewing;
  FakeSite registering;
  ASSERT_TRUE(Register(test, renewing, "early", 2, 1));
  const int64_t due = test.registry.EarliestRenewalTime().load() + 1;

  // A renewal that holds the flag inside its order.
  std::thread renewal([&] { (void)RenewCertificates(test.environment, due, false); });
  ASSERT_TRUE(held.WaitEntered());
  // Forcing a pass does not get it past the running operation: both kinds give up at once, place
  // no order and set the wait to the busy value.
  for (const bool forced : {true, false}) {
    test.signals.wait = kLoopWait;
    EXPECT_EQ(RenewCertificates(test.environment, due, forced), kCertificateBusyWait);
    EXPECT_EQ(test.signals.wait.load(), kCertificateBusyWait) << (forced ? "forced" : "due");
  }
  // A registration meanwhile waits its retry time, and gets through once the
  // renewal has ended.
  std::atomic<bool> registered{false};
  std::thread registration([&] { registered = Register(test, registering, "late", 0, 0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Two recorded sleeps show that the registration has met the held flag and tried again. The
  // deadline keeps a failure from hanging the test.
  while (test.Sleeps().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(registered.load());
  // Has to come before both joins: the renewal thread waits for this, and the registration waits
  // for the renewal.
  held.Release();
  renewal.join();
  registration.join();
  EXPECT_TRUE(registered.load());
  ASSERT_GE(test.Sleeps().size(), 2u);
  for (const auto wait : test.Sleeps()) EXPECT_EQ(wait, kCertificateFlagRetryWait);
  EXPECT_EQ(test.registry.Configurations().size(), 2u);
  // The one order is that of the held renewal; the busy passes and the registration added none.
  EXPECT_EQ(test.issuer.Orders().size(), 1u);
}

}  // namespace
}  // namespace vantorel
