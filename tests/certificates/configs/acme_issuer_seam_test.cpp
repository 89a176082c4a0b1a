// Source 2 goes through the issuer interface: an ACME issuer that cannot
// reach its directory refuses the registration with the directory's message,
// and the issuer receives the wanted names, key kind and ACME directory with
// the key choice: none for a new configuration or with private-key
// regeneration, the serving context's key otherwise. The ACME issuer orders
// from the directory and contact the order names, its own otherwise.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../foundation/recording_log.h"
#include "../acme/fake_acme_server.h"
#include "../listener_test_support.h"
#include "certificates/configs/certificate_issuer.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "server_core/web_site/cert_params.h"
#include "support/certificate_environment_fixture.h"
#include "support/fake_certificate_issuer.h"

namespace vantorel {
namespace {

using test_support::CertificateTestEnvironment;
using test_support::FakeCertificateIssuer;
using test_support::FakeSite;
using Messages = std::vector<std::pair<uint32_t, std::string>>;

// Registers certificates with source 2 and watches what reaches the issuer. The environment's own
// issuer is a fake that records its orders; the tests that need the real AcmeIssuer build it over
// a scripted server.
class AcmeSourceTest : public ::testing::Test {
 protected:
  // The chain and key paths name files that do not exist yet, so a first registration has to order
  // a certificate.
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(test_.issuer.Ready());
    chain_ = folder_ / "acme.pem";
    key_ = folder_ / "acme.key";
  }

  // Asks for an EC key on P-384 and for two names, values the first test looks for again in the
  // recorded order. The flag decides whether a renewal may keep the serving key.
  static CertificateParams Wanted(bool regenerate) {
    CertificateParams wanted;
    wanted.source = 2;
    wanted.lead_days = 7;
    wanted.flags = regenerate ? kRegenerateKeyFlag : 0;
    wanted.SetKeyKind(static_cast<uint8_t>(CertKeyKind::kEc));
    wanted.key_parameter = NID_secp384r1;
    wanted.host_name = "shop.test";
    wanted.names = {"shop.test", "www.shop.test"};
    return wanted;
  }

  // The file list borrows its C strings from the fixture's members, which outlive the call.
  bool Register(FakeSite& site, const CertificateParams& wanted) {
    return RegisterHostCertificate(test_.environment, &site, {nullptr, chain_.c_str(), key_.c_str()}, wanted);
  }

  NSquemot::test_support::TestPki pki_;
  // Initialized from pki_, so it has to stay declared after it.
  CertificateTestEnvironment test_{pki_};
  test_support::TemporaryDirectory folder_;
  std::string chain_;
  std::string key_;
};

// Follows one configuration through its first issue and two renewals, to show that the wishes
// given at registration survive into the renewals and that the key choice depends on the flag.
TEST_F(AcmeSourceTest, IssuerReceivesTheWishesAndTheKeyChoice) {
  FakeSite site;
  CertificateParams wanted = Wanted(false);
  wanted.acme_directory = "https://ca.test/dir";
  wanted.acme_contact = "admin@shop.test";
  ASSERT_TRUE(Register(site, wanted));
  auto orders = test_.issuer.Orders();
  // An ASSERT, since the checks below index the first order.
  ASSERT_EQ(orders.size(), 1U);
  EXPECT_EQ(orders[0].parameters.host_name, "shop.test");
  EXPECT_EQ(orders[0].parameters.names, (std::set<std::string>{"shop.test", "www.shop.test"}));
  EXPECT_EQ(orders[0].parameters.KeyKind(), static_cast<uint8_t>(CertKeyKind::kEc));
  EXPECT_EQ(orders[0].parameters.key_parameter, static_cast<uint32_t>(NID_secp384r1));
  EXPECT_EQ(orders[0].chain_file, chain_);
  EXPECT_EQ(orders[0].key_file, key_);
  EXPECT_EQ(orders[0].parameters.acme_directory, "https://ca.test/dir");
  EXPECT_EQ(orders[0].parameters.acme_contact, "admin@shop.test");
  EXPECT_FALSE(orders[0].key_given) << "no context yet: a new key";
  EXPECT_EQ(site.log.Messages().back().first, kMsgCertificateLoaded);

  // A renewal of the registered configuration: the serving key, unless
  // regeneration is asked for.
  test_.registry.LockRead();
  // Copied while the read lock is held and used after its release, so that Issue does not run
  // under the lock.
  CertificateConfig copy = *test_.registry.Configurations().begin()->second;
  test_.registry.UnlockRead();
  // The fake issuer records the key it was given as a public PEM, so the key of the serving
  // context is put into the same form for comparison.
  const std::string serving_key = FakeCertificateIssuer::PublicPem(SSL_CTX_get0_privatekey(copy.context.get()));
  for (const bool regenerate : {false, true}) {
    SCOPED_TRACE(regenerate ? "regeneration" : "same key");
    // Set in both rounds, because the copy is used again and would otherwise keep the flag of the
    // round before.
    copy.flags = regenerate ? kRegenerateKeyFlag : 0;
    ASSERT_TRUE(copy.Issue(test_.environment, copy));
    // Fetched anew after each issue; the last entry is the one just placed.
    orders = test_.issuer.Orders();
    EXPECT_EQ(orders.back().key_given, !regenerate);
    // With regeneration no key is handed over, so the recorded PEM is empty.
    EXPECT_EQ(orders.back().key_public_pem, regenerate ? std::string() : serving_key);
    // A renewal orders from the directory the registration named.
    EXPECT_EQ(orders.back().parameters.acme_directory, "https://ca.test/dir");
    EXPECT_EQ(orders.back().parameters.acme_contact, "admin@shop.test");
  }
}

// Looks at the requests themselves: the first one shows which directory was used, and the
// newAccount payload shows which contact was sent. The order is then refused, as only the part
// before it matters here.
TEST_F(AcmeSourceTest, AcmeIssuerOrdersFromTheDirectoryAndContactTheOrderNames) {
  const struct {
    const char* label;
    // In the last two cases this points to a host the scripted server does not know, so a client
    // that used it would be noticed.
    const char* process_directory;  // the issuer's own options
    const char* order_directory;    // the order's parameters
    const char* order_contact;
    const char* contact_member;  // of the newAccount payload; null: none
  } cases[] = {
      {"the process's own", test_support::FakeAcmeServer::kDirectory, "", "", "[\"mailto:ops@process.test\"]"},
      // The process's contact never goes to the instance's directory.
      {"the instance's directory and contact", "https://process.test/dir", test_support::FakeAcmeServer::kDirectory,
       "admin@shop.test", "[\"mailto:admin@shop.test\"]"},
      {"the instance's directory without contact", "https://process.test/dir", test_support::FakeAcmeServer::kDirectory,
       "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder and a new server for each case. An account kept from the case before could make
    // the newAccount request, which carries the contact, unnecessary.
    test_support::TemporaryDirectory account_folder;
    test_support::FakeAcmeServer server;
    // The new order is refused at once: nothing is written.
    server.order_status = "invalid";
    AcmeClientOptions options;
    options.directory_url = c.process_directory;
    options.default_contact = "ops@process.test";
    options.base_directory = account_folder.path();
    options.transport = &server;
    options.registry = &test_.registry;
    AcmeIssuer acme(options);
    CertificateParams wanted = Wanted(true);
    wanted.acme_directory = c.order_directory;
    wanted.acme_contact = c.order_contact;
    CertificateConfig files;
    files.chain_file = chain_;
    files.key_file = key_;
    NSquemot::test_support::RecordingLog log;
    // The refusal comes only at the new order, by which time the directory and account requests
    // have been recorded.
    EXPECT_FALSE(acme.OrderCertificate(wanted, files, nullptr, log));

    const std::vector<test_support::FakeAcmeRequest> requests = server.Requests();
    // Protects the call to front() below.
    ASSERT_FALSE(requests.empty());
    // The same URL is expected in each case: first as the process's own directory, then as the one
    // the order names in place of the process's.
    EXPECT_EQ(requests.front().url, test_support::FakeAcmeServer::kDirectory);
    const auto account = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& request) { return request.url == "https://ca.test/new-acct"; });
    ASSERT_NE(account, requests.end());
    const std::size_t contact = account->payload.find("\"contact\"");
    if (c.contact_member == nullptr) {
      // The member must be missing altogether; an empty list would fail too.
      EXPECT_EQ(contact, std::string::npos) << account->payload;
    } else {
      // The expected text includes the brackets, so an additional contact in the list would fail
      // the check.
      EXPECT_NE(account->payload.find(std::string("\"contact\": ") + c.contact_member), std::string::npos)
          << account->payload;
    }
    // This is the folder of the chain and key paths, separate from the account folder, so account
    // files do not disturb the check.
    EXPECT_TRUE(test_support::FolderEntries(folder_.path()).empty());
  }
}

// Both issuers fail while no certificate exists to fall back on. The registration must then report
// the issuer's reason, refuse, and neither wait nor leave files behind.
TEST_F(AcmeSourceTest, RefusedOrderWithoutCertificateRefusesTheRegistrationAtOnce) {
  test_support::TemporaryDirectory account_folder;
  test_support::FakeAcmeServer unreachable;
  unreachable.directory_fails = true;
  AcmeClientOptions options;
  options.directory_url = test_support::FakeAcmeServer::kDirectory;
  options.base_directory = account_folder.path();
  options.transport = &unreachable;
  options.registry = &test_.registry;
  AcmeIssuer acme(options);
  const struct {
    const char* label;
    CertificateIssuer* issuer;
    uint32_t reason;
    std::string detail;
  } cases[] = {
      {"directory unreachable", &acme, kMsgAcmeDirectoryUnavailable, test_support::FakeAcmeServer::kDirectory},
      {"failing issuer", &test_.issuer, FakeCertificateIssuer::kFailureMessage, chain_},
  };
  // Affects the fake issuer alone; the first case goes through acme and fails because of its
  // unreachable directory.
  test_.issuer.SetFailing(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The last case points the environment at the fixture's issuer, so it does not end the test
    // referring to acme, which is destroyed before the fixture.
    test_.environment.issuer = c.issuer;
    FakeSite site;
    EXPECT_FALSE(Register(site, Wanted(false)));
    // The whole log is compared: the issuer's reason comes first, then the refusal naming the
    // chain file.
    EXPECT_EQ(site.log.Messages(), (Messages{{c.reason, c.detail}, {kMsgCertificateRefused, chain_}}));
    // No recorded sleep means that the registration did not wait for another attempt.
    EXPECT_TRUE(test_.Sleeps().empty());
    EXPECT_TRUE(test_support::FolderEntries(folder_.path()).empty());
  }
}

}  // namespace
}  // namespace vantorel
