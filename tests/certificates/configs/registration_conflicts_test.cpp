// Registering and unregistering sites: sharing one configuration, the
// conflicts of files and wishes (each leaving the registry as it was), the
// earliest renewal time with the housekeeping wake, and the flag wait.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <thread>

#include "../listener_test_support.h"
#include "certificates/configs/certificate_flag.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "support/certificate_environment_fixture.h"

namespace vantorel {
namespace {

using test_support::CertificateTestEnvironment;
using test_support::FakeSite;

// What a failed registration must not change.
struct RegistryState {
  // Keyed by chain file rather than by context, so a test can write the expected map without
  // knowing a context pointer.
  std::map<std::string, std::set<ListenerSite*>> sites_by_chain;
  int64_t earliest = 0;
  // Counted as well because a refused registration could wake the housekeeping loop and still
  // leave the map and the time as they were.
  int wakes = 0;
  bool operator==(const RegistryState&) const = default;
};

// Register always uses the pair "a", while the pair "other" supplies files that collide with it or
// stand apart from it. Tests take State() or single registry values around a call and compare
// them. The members are built anew for each test, so no registration carries over.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(leaves_.Make("other", "other.test", "DNS:other.test"));
    chain_ = pki_.Certificate("a");
    key_ = pki_.Key("a");
  }

  // With source 0 differing lead days and regeneration are ignored when a site joins a
  // configuration, but with source 2 they must match. That is why the conflict cases are built on
  // 2.
  static CertificateParams Wanted(uint8_t source, uint8_t lead_days = 1, bool regenerate = false) {
    CertificateParams params;
    params.source = source;
    params.lead_days = lead_days;
    params.flags = regenerate ? kRegenerateKeyFlag : 0;
    params.host_name = "a.test";
    return params;
  }

  bool Register(FakeSite& site, const CertificateParams& wanted, const char* ciphers = nullptr) {
    return RegisterHostCertificate(test_.environment, &site, {ciphers, chain_.c_str(), key_.c_str()}, wanted);
  }

  // Takes the read lock itself, so the caller must not hold it. The site sets are copied, which
  // lets the result be compared after the lock is gone.
  RegistryState State() {
    RegistryState state;
    test_.registry.LockRead();
    for (const auto& [context, configuration] : test_.registry.Configurations()) {
      state.sites_by_chain[configuration->chain_file] = configuration->sites;
    }
    test_.registry.UnlockRead();
    state.earliest = test_.registry.EarliestRenewalTime().load();
    state.wakes = test_.signals.wakes.load();
    return state;
  }

  // The order of these members matters: leaves_ and test_ are constructed from pki_, so it must
  // come first and be destroyed last.
  NSquemot::test_support::TestPki pki_;
  test_support::LeafMaker leaves_{pki_};
  CertificateTestEnvironment test_{pki_};
  std::string chain_;
  std::string key_;
};

TEST_F(RegistrationTest, SitesShareOneConfigurationUntilTheLastLeaves) {
  FakeSite first;
  FakeSite second;
  ASSERT_TRUE(Register(first, Wanted(0)));
  ASSERT_EQ(first.log.Messages().size(), 1U);
  EXPECT_EQ(first.log.Messages()[0].first, kMsgCertificateLoaded);
  const int64_t earliest = test_.registry.EarliestRenewalTime().load();
  EXPECT_LT(earliest, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(test_.signals.wakes.load(), 1);
  ASSERT_TRUE(Register(second, Wanted(0, 9, true)));  // source 0: the other wishes do not matter
  EXPECT_EQ(State().sites_by_chain, (std::map<std::string, std::set<ListenerSite*>>{{chain_, {&first, &second}}}));
  EXPECT_EQ(test_.signals.wakes.load(), 1) << "joining does not move the earliest time";

  EXPECT_TRUE(UnregisterHostCertificate(test_.environment, &first, chain_));
  EXPECT_EQ(State().sites_by_chain, (std::map<std::string, std::set<ListenerSite*>>{{chain_, {&second}}}));
  // The configuration stays while the second site uses it, so its renewal time must stay too.
  EXPECT_EQ(test_.registry.EarliestRenewalTime().load(), earliest);

  EXPECT_TRUE(UnregisterHostCertificate(test_.environment, &second, chain_));
  EXPECT_TRUE(State().sites_by_chain.empty());
  EXPECT_EQ(test_.registry.EarliestRenewalTime().load(), std::numeric_limits<int64_t>::max());
  // The second wake comes from the earliest time moving to the maximum, the value that stands for
  // nothing to renew.
  EXPECT_EQ(test_.signals.wakes.load(), 2);
  // A repeated unregistration reports failure, since the chain file no longer has a configuration.
  EXPECT_FALSE(UnregisterHostCertificate(test_.environment, &second, chain_));
}

TEST_F(RegistrationTest, ConflictsAreRefusedWithTheirDetailAndChangeNothing) {
  FakeSite first;
  // This is the base the cases depart from: source 2, one lead day, no regeneration, cipher list
  // "HIGH".
  ASSERT_TRUE(Register(first, Wanted(2, 1, false), "HIGH"));
  const std::string other_chain = leaves_.Chain("other");
  const std::string other_key = leaves_.Key("other");
  const std::string chain_upper = pki_.Path("A.pem");
  struct Case {
    const char* label;
    // Holds bare pointers into the strings declared above, which therefore have to outlive the
    // table.
    CertificateFiles files;
    CertificateParams wanted;
    uint32_t id;
    std::string detail;
  };
  // Down to the "source" row, each case changes one thing against the base, so the expected detail
  // can name it. The "lead days" row asks for 7 where 1 is registered and keeps the files and
  // "HIGH", so its refusal must carry "In Advance".
  const Case cases[] = {
      {"same chain, other key",
       {"HIGH", chain_.c_str(), other_key.c_str()},
       Wanted(2),
       kMsgCertificateFileShared,
       chain_},
      {"same key, other chain",
       {"HIGH", other_chain.c_str(), key_.c_str()},
       Wanted(2),
       kMsgCertificateFileShared,
       key_},
      {"other cipher list",
       {"DEFAULT:!RC4", chain_.c_str(), key_.c_str()},
       Wanted(2),
       kMsgCertificateWishesConflict,
       "DEFAULT:!RC4"},
      {"no cipher list", {nullptr, chain_.c_str(), key_.c_str()}, Wanted(2), kMsgCertificateWishesConflict, ""},
      {"lead days", {"HIGH", chain_.c_str(), key_.c_str()}, Wanted(2, 7), kMsgCertificateWishesConflict, "In Advance"},
      {"regeneration",
       {"HIGH", chain_.c_str(), key_.c_str()},
       Wanted(2, 1, true),
       kMsgCertificateWishesConflict,
       "Private key regeneration"},
      {"source", {"HIGH", chain_.c_str(), key_.c_str()}, Wanted(1), kMsgCertificateWishesConflict, "Create"},
      {"no key file", {"HIGH", chain_.c_str(), nullptr}, Wanted(2), kMsgCertificateFileMissing, chain_},
      {"no chain file", {"HIGH", nullptr, key_.c_str()}, Wanted(2), kMsgCertificateFileMissing, ""},
      // File names are case-sensitive: "A.pem" is another, missing file and
      // source 0 makes none, so this is a refusal of its own, not a conflict.
      {"chain differing in case",
       {"HIGH", chain_upper.c_str(), other_key.c_str()},
       Wanted(0),
       kMsgCertificateRefused,
       chain_upper},
  };
  // Taken once, after the first site is in. Comparing with it inside the loop pins a leftover
  // change to the row that caused it.
  const RegistryState before = State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh site gives each row an empty log. It is also destroyed at the end of the row, so a
    // registry that still listed it would hold a dangling pointer.
    FakeSite site;
    EXPECT_FALSE(RegisterHostCertificate(test_.environment, &site, c.files, c.wanted));
    const auto messages = site.log.Messages();
    ASSERT_FALSE(messages.empty());
    // The last message is compared because a refusal may follow another message, as when source 0
    // finds no file and first reports that none is made.
    EXPECT_EQ(messages.back().first, c.id);
    EXPECT_EQ(messages.back().second, c.detail);
    EXPECT_EQ(first.log.Messages().size(), 1U) << "the registered site hears nothing of the refusal";
    EXPECT_EQ(State(), before);
  }
}

// A site whose registration of a chain file was refused may still open its
// listeners; its host finds the other site's configuration by the chain file.
// When that configuration goes, the host must not keep pointing at it.
TEST_F(RegistrationTest, AHostOfARefusedSiteOutlivesTheConfigurationItFound) {
  FakeSite owner;
  FakeSite refused;
  ASSERT_TRUE(Register(owner, Wanted(0)));
  // Source 0 does not excuse a different cipher list: the owner registered none, so "HIGH"
  // conflicts.
  ASSERT_FALSE(Register(refused, Wanted(0), "HIGH"));
  const int port = NSquemot::test_support::FreeLoopbackPort();
  owner.tls = test_support::Bindings(test_support::LoopbackIp(), port);
  // Both sites bind the same address and port, so their hosts live side by side on it.
  refused.tls = owner.tls;
  owner.AddTlsHost("a.test", chain_, key_);
  refused.AddTlsHost("b.test", chain_, key_);
  ASSERT_TRUE(test_.registry.OpenSiteListeners(&owner, false, true));
  // Opening succeeds although this site has no registration, because its host names the chain file
  // the owner registered.
  ASSERT_TRUE(test_.registry.OpenSiteListeners(&refused, false, true));

  // The owner leaves completely while the refused site's listeners stay open, which is the state
  // in which a stale context could be found.
  test_.registry.CloseSiteListeners(&owner);
  ASSERT_TRUE(UnregisterHostCertificate(test_.environment, &owner, chain_));
  test_.registry.LockRead();
  // Null shows that the host was detached when the configuration went, even though "b.test"
  // belongs to another site.
  EXPECT_EQ(test_.registry.FindHostContext("b.test"), nullptr);
  test_.registry.UnlockRead();
  test_.registry.CloseSiteListeners(&refused);
  EXPECT_TRUE(test_.registry.Configurations().empty());
}

TEST_F(RegistrationTest, SameWishesShareEvenWithAnIssuingSource) {
  FakeSite first;
  FakeSite second;
  ASSERT_TRUE(Register(first, Wanted(2, 1, true), "HIGH"));
  // For source 2 the second site has to repeat the cipher list, lead days and regeneration
  // exactly; a difference would be refused as a conflict.
  ASSERT_TRUE(Register(second, Wanted(2, 1, true), "HIGH"));
  EXPECT_EQ(State().sites_by_chain.at(chain_), (std::set<ListenerSite*>{&first, &second}));
  EXPECT_TRUE(test_.issuer.Orders().empty()) << "a valid certificate is not ordered again";
}

TEST_F(RegistrationTest, EarlierRenewalTimeWakesTheLoopAndUnregisteringItRecomputes) {
  FakeSite early_site;
  FakeSite late_site;
  // Both certificates end within two days; the lead days set which is first.
  ASSERT_TRUE(Register(late_site, Wanted(0, 0)));
  const int64_t late = test_.registry.EarliestRenewalTime().load();
  EXPECT_EQ(test_.signals.wakes.load(), 1);
  const std::string other_chain = leaves_.Chain("other");
  const std::string other_key = leaves_.Key("other");
  // One lead day against none puts this renewal ahead of the late site's, so registering it must
  // lower the earliest time and wake the loop.
  CertificateParams early = Wanted(0, 1);
  early.host_name = "other.test";
  ASSERT_TRUE(RegisterHostCertificate(test_.environment, &early_site, {nullptr, other_chain.c_str(), other_key.c_str()},
                                      early));
  const int64_t earliest = test_.registry.EarliestRenewalTime().load();
  EXPECT_LT(earliest, late);
  EXPECT_EQ(test_.signals.wakes.load(), 2);

  EXPECT_TRUE(UnregisterHostCertificate(test_.environment, &early_site, other_chain));
  // Once the earliest entry is gone, the time is worked out from what remains and returns to the
  // exact former value. The move to a later time also counts as a change, hence the third wake.
  EXPECT_EQ(test_.registry.EarliestRenewalTime().load(), late);
  EXPECT_EQ(test_.signals.wakes.load(), 3);
}

TEST_F(RegistrationTest, HeldFlagIsWaitedForWithoutTheRegistryLock) {
  // The test holds the flag before registering, so the registration cannot get on until the hook
  // below gives it back.
  ASSERT_TRUE(TryTakeCertificateFlag(test_.registry.CertificateFlag()));
  int tries = 0;
  test_.on_sleep = [&] {
    // While the registration sleeps the registry is free to readers.
    EXPECT_TRUE(test_.registry.TryLockRead());
    test_.registry.UnlockRead();
    // The first sleep leaves the flag taken and the second frees it, so the following try succeeds
    // and exactly two retry waits are recorded.
    if (++tries == 2) ReleaseCertificateFlag(test_.registry.CertificateFlag());
  };
  FakeSite site;
  ASSERT_TRUE(Register(site, Wanted(0)));
  EXPECT_EQ(test_.Sleeps(),
            (std::vector<std::chrono::milliseconds>{kCertificateFlagRetryWait, kCertificateFlagRetryWait}));
  EXPECT_EQ(test_.registry.CertificateFlag().load(), 0) << "released after the registration";
}

}  // namespace
}  // namespace vantorel
