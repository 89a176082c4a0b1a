// Loading a configuration's certificate: the names and key read from it, the
// differences from what is wanted (reported, never refused), when it counts
// as due, its status line, and the warning of a source-0 certificate in its
// lead time at registration.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "../listener_test_support.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "server_core/web_site/cert_params.h"
#include "support/certificate_environment_fixture.h"

namespace vantorel {
namespace {

using test_support::CertificateTestEnvironment;
using test_support::FakeSite;
using Messages = std::vector<std::pair<uint32_t, std::string>>;

// Calls Inspect on configurations built by hand and reads the result from three places: the
// configuration's fields, the due flag and the log of the site attached to it. Only the last test
// goes through a full registration.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(leaves_.Make("wild", "*.w.test", "DNS:*.w.test"));
    // A self-signed certificate with two common names, valid for 2 days. With the usual lead time
    // of 1 day it is therefore not yet due when the tests run.
    ASSERT_TRUE(pki_.Run({"req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-keyout", leaves_.Key("twice"), "-out", leaves_.Chain("twice"), "-days", "2", "-subj",
                          "/CN=one.test/CN=two.test", "-config", pki_.Path("openssl.cnf")}));
  }

  // The configuration holds a plain pointer to the site, which must outlive it. Messages about the
  // certificate arrive in that site's log.
  static CertificateConfig Configuration(FakeSite& site, const std::string& chain, const std::string& key,
                                         uint8_t lead_days = 1) {
    CertificateConfig configuration;
    configuration.chain_file = chain;
    configuration.key_file = key;
    configuration.lead_days = lead_days;
    configuration.sites = {&site};
    return configuration;
  }

  // Defaults to source 1 and a lead time of 1 day, the combination whose status line announces
  // automatic renewal.
  static CertificateParams Wanted(std::string host, std::set<std::string> names = {}, uint8_t source = 1) {
    CertificateParams wanted;
    wanted.host_name = std::move(host);
    wanted.names = std::move(names);
    wanted.source = source;
    wanted.lead_days = 1;
    return wanted;
  }

  // "dd.mm.yyyy hh:mm:ss" of the certificate's end as the tool prints it.
  std::string EndOf(const std::string& chain) {
    // The tool prints a label, an equals sign, then month name, day, clock, year and zone. The
    // zone is left unread.
    const std::string output = test_support::ToolOutput(pki_, {"x509", "-in", chain, "-noout", "-enddate"});
    std::istringstream in(output.substr(output.find('=') + 1));
    std::string month_name, clock;
    int day = 0, year = 0;
    in >> month_name >> day >> clock >> year;
    static const std::map<std::string, int> kMonths = {{"Jan", 1}, {"Feb", 2},  {"Mar", 3},  {"Apr", 4},
                                                       {"May", 5}, {"Jun", 6},  {"Jul", 7},  {"Aug", 8},
                                                       {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
    // Day and month are padded to two digits, so Mar and 5 become 05.03. The result has 19
    // characters, which fits. A month name missing from the table makes at() throw and fails the
    // test.
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %s", day, kMonths.at(month_name), year, clock.c_str());
    return text;
  }

  NSquemot::test_support::TestPki pki_;
  // Built from pki_ and so declared after it.
  test_support::LeafMaker leaves_{pki_};
  CertificateTestEnvironment test_{pki_};
  FakeSite site_;
};

// In each case Inspect must succeed, take the certificate into use and copy its real names and key
// into the configuration. A mismatch with the wishes only adds messages ahead of the status line.
TEST_F(InspectTest, NamesAndKeyAreReadAndDifferencesOnlyReported) {
  CertificateParams rsa = Wanted("a.test");
  // The certificates here have EC keys, so both the kind and the size differ. The messages put the
  // certificate's value first: 415 is OpenSSL's number for P-256, set against the wanted 2048.
  rsa.SetKeyKind(static_cast<uint8_t>(CertKeyKind::kRsa));
  rsa.key_parameter = 2048;
  struct Case {
    const char* label;
    std::string chain;
    std::string key;
    CertificateParams wanted;
    std::string common_name;
    std::set<std::string> names;
    // Messages expected before the status line, in the order they are logged.
    Messages before_status;
  };
  // The first case expects no names although the certificate has common names: these are kept
  // apart in host_name. Still, one.test counts as covered there. In the wildcard case X.W.test is
  // covered despite its capitals, so the comparison ignores case.
  const Case cases[] = {
      {"two common names",
       leaves_.Chain("twice"),
       leaves_.Key("twice"),
       Wanted("one.test"),
       "one.test",
       {},
       {{kMsgSecondCommonName, leaves_.Chain("twice")}}},
      {"other key kind and size",
       pki_.Certificate("a"),
       pki_.Key("a"),
       rsa,
       "a.test",
       {"a.test"},
       {{kMsgCertificateKeyDiffers, "a.test Type:(2 != 1)"}, {kMsgCertificateKeyDiffers, "a.test Par:(415 != 2048)"}}},
      {"a wanted name not covered",
       pki_.Certificate("a"),
       pki_.Key("a"),
       Wanted("a.test", {"a.test", "b.test"}),
       "a.test",
       {"a.test"},
       {{kMsgCertificateNameNotCovered, "b.test"}}},
      {"main name not covered",
       pki_.Certificate("a"),
       pki_.Key("a"),
       Wanted("c.test"),
       "a.test",
       {"a.test"},
       {{kMsgCertificateNameNotCovered, "c.test"}}},
      // One label before the suffix only: neither the bare suffix nor two.
      {"wildcard",
       leaves_.Chain("wild"),
       leaves_.Key("wild"),
       Wanted("x.w.test", {"X.W.test", "w.test", "y.x.w.test"}),
       "*.w.test",
       {"*.w.test"},
       {{kMsgCertificateNameNotCovered, "w.test"}, {kMsgCertificateNameNotCovered, "y.x.w.test"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new site for each case, so the log starts empty and can be compared whole.
    FakeSite site;
    CertificateConfig configuration = Configuration(site, c.chain, c.key);
    // Starts with the opposite of the expected value, so the check fails if Inspect does not write
    // it.
    bool due = true;
    ASSERT_TRUE(configuration.Inspect(test_.environment, c.wanted, test_.Now(), &due));
    EXPECT_FALSE(due);
    EXPECT_TRUE(configuration.context) << "the certificate is used";
    EXPECT_EQ(configuration.host_name, c.common_name);
    EXPECT_EQ(configuration.names, c.names);
    EXPECT_EQ(configuration.KeyKind(), static_cast<uint8_t>(CertKeyKind::kEc));
    EXPECT_EQ(configuration.key_parameter, static_cast<uint32_t>(NID_X9_62_prime256v1));
    Messages expected = c.before_status;
    const std::string own_status = EndOf(c.chain) + ", nastavena automaticka obnova 1 dni predem.";
    expected.emplace_back(kMsgCertificateLoaded, own_status);
    EXPECT_EQ(site.log.Messages(), expected);
  }
}

// The certificate has between 1 and 3 days left, which is why a lead time of 1 day leaves it alone
// and one of 3 days makes it due. Two hours before now it is not yet valid, and three days after
// now it has ended, so it is due even with a lead time of 0.
TEST_F(InspectTest, DueWhenNotYetValidOrWithinTheLeadDays) {
  const int64_t now = test_.Now();
  struct Case {
    const char* label;
    int64_t now;
    uint8_t lead_days;
    bool due;
  };
  const Case cases[] = {
      {"valid, outside the lead days", now, 1, false},
      {"not yet valid", now - 7200, 1, true},
      {"within the lead days", now, 3, true},
      {"past the end", now + 3 * kSecondsPerDay, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSite site;
    CertificateConfig configuration = Configuration(site, pki_.Certificate("a"), pki_.Key("a"), c.lead_days);
    CertificateParams wanted = Wanted("a.test");
    // The lead time is set in the wishes as well as in the configuration, so both agree.
    wanted.lead_days = c.lead_days;
    bool due = !c.due;
    ASSERT_TRUE(configuration.Inspect(test_.environment, wanted, c.now, &due));
    EXPECT_EQ(due, c.due);
    // An ASSERT, since the next line reads the first message.
    ASSERT_EQ(site.log.Messages().size(), 1U);
    EXPECT_EQ(site.log.Messages()[0].first, c.due ? kMsgCertificateDue : kMsgCertificateLoaded);
  }
}

// Source 0 is only warned about: its Czech text announces a warning 1 day ahead and says that
// automatic renewal is not set. Sources 1 and 2 share the text that says it is set.
TEST_F(InspectTest, StatusLineNamesTheEndAndWhatIsDoneBeforeIt) {
  const std::string end = EndOf(pki_.Certificate("a"));
  const struct {
    uint8_t source;
    std::string line;
  } cases[] = {
      {0, end + ", upozorneni 1 dni predem, nenastavena automaticka obnova."},
      {1, end + ", nastavena automaticka obnova 1 dni predem."},
      {2, end + ", nastavena automaticka obnova 1 dni predem."},
  };
  for (const auto& c : cases) {
    // Cast because a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.source));
    FakeSite site;
    CertificateConfig configuration = Configuration(site, pki_.Certificate("a"), pki_.Key("a"));
    bool due = true;
    ASSERT_TRUE(configuration.Inspect(test_.environment, Wanted("a.test", {}, c.source), test_.Now(), &due));
    EXPECT_EQ(site.log.Messages(), (Messages{{kMsgCertificateLoaded, c.line}}));
  }
}

// A failed load returns false, asks for a new certificate through due, and logs nothing to the
// site.
TEST_F(InspectTest, FilesThatDoNotLoadLeaveNoContextAndAskForANewCertificate) {
  const std::string garbage = leaves_.Path("garbage.pem");
  // The temporary stream is closed at the end of the statement, so the contents are on disk before
  // Inspect reads the file.
  std::ofstream(garbage) << "not a certificate\n";
  const struct {
    const char* label;
    std::string chain;
    std::string key;
  } cases[] = {
      {"missing chain", leaves_.Path("absent.pem"), pki_.Key("a")},
      {"not PEM", garbage, pki_.Key("a")},
      {"key of another certificate", pki_.Certificate("a"), pki_.Key("b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CertificateConfig configuration = Configuration(site_, c.chain, c.key);
    // Gives the configuration a working context of another certificate first. The check below then
    // shows that a failed load drops the old context and does not keep serving it.
    configuration.context = NSquemot::CreateTlsContextFromFiles(
        {nullptr, pki_.Certificate("b").c_str(), pki_.Key("b").c_str()}, TLS_server_method());
    bool due = false;
    EXPECT_FALSE(configuration.Inspect(test_.environment, Wanted("a.test"), test_.Now(), &due));
    EXPECT_TRUE(due);
    EXPECT_FALSE(configuration.context);
  }
  // Checked once after the loop, because the three cases share this site.
  EXPECT_TRUE(site_.log.Messages().empty());
}

// The certificate has fewer than 3 days left, so a lead time of 5 days puts it inside the warning
// period from the start. With source 0 the registration still succeeds and only warns.
TEST_F(InspectTest, SourceZeroCertificateInItsLeadTimeIsRegisteredWithAWarning) {
  CertificateParams wanted = Wanted("a.test", {}, 0);
  wanted.lead_days = 5;
  const std::string chain = pki_.Certificate("a");
  const std::string key = pki_.Key("a");
  ASSERT_TRUE(RegisterHostCertificate(test_.environment, &site_, {nullptr, chain.c_str(), key.c_str()}, wanted));
  const Messages expected = {
      {kMsgCertificateDue, EndOf(chain) + ", upozorneni 5 dni predem, nenastavena automaticka obnova."},
      {kMsgCertificatesNotMade, ""}};
  EXPECT_EQ(site_.log.Messages(), expected);
  test_.registry.LockRead();
  // A reference into the registry, not a copy, so the read lock is held until its last use. The
  // checks in between are EXPECTs, which do not leave the function with the lock still taken.
  const CertificateConfig& configuration = *test_.registry.Configurations().begin()->second;
  // The end minus 5 days already lies in the past.
  EXPECT_LT(configuration.RenewalTime(), test_.Now());
  // Already due: the warning just given counts, the renewal pass repeats it an hour later.
  EXPECT_EQ(test_.registry.EarliestRenewalTime().load(), configuration.NextAttemptTime());
  // The 5 seconds taken off allow for this clock reading being later than the one the registration
  // used.
  EXPECT_GE(configuration.NextAttemptTime(), test_.Now() + kRenewalRetrySeconds - 5);
  test_.registry.UnlockRead();
  // The registration signals exactly once, though its certificate is already due.
  EXPECT_EQ(test_.signals.wakes.load(), 1);
}

}  // namespace
}  // namespace vantorel
