// Self-signed certificates made on disk when a site registers a missing chain
// file with source 1: both PEM files, private key file, the certificate the
// tool reads and a client is served, the messages of every site, and the
// refusals (key-agreement kinds, unwritable files, source 0).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "../listener_test_support.h"
#include "certificates/configs/certificate_issuer.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "server_core/web_site/cert_params.h"
#include "support/certificate_environment_fixture.h"

namespace vantorel {
namespace {

using test_support::CertificateTestEnvironment;
using test_support::FakeSite;
using test_support::FileMode;
using test_support::FolderEntries;
using test_support::ToolOutput;

// Registrations here start from files that do not exist, so the wishes have to become a key and a
// chain on disk before anything can be loaded. The tests then read the result back through file
// modes, folder listings, the openssl tool and the order of logged messages. Some go below
// registration: they call Issue on a configuration built by hand or copied from the registry,
// which allows rewriting existing files with chosen failures or flags. Comparing whole lists of
// message ids makes an extra, missing or misplaced message fail a test.
std::vector<uint32_t> Ids(const FakeSite& site) {
  std::vector<uint32_t> ids;
  for (const auto& [id, text] : site.log.Messages()) ids.push_back(id);
  return ids;
}

// The meaning of the parameter depends on the kind: for EC it is the OpenSSL curve NID, such as
// NID_secp384r1, and for RSA the key size in bits, such as 3072. The host name becomes the
// subject's CN, while the names become the DNS entries.
CertificateParams SelfSigned(CertKeyKind kind, uint32_t parameter) {
  CertificateParams params;
  params.source = 1;
  params.lead_days = 10;
  params.SetKeyKind(static_cast<uint8_t>(kind));
  params.key_parameter = parameter;
  params.host_name = "site.test";
  params.names = {"site.test", "www.site.test"};
  return params;
}

// Both paths lie in a temporary folder of the test's own and name files that are not there yet.
// Nothing else is put there unasked, so counting folder entries reveals leftovers: a finished
// issue leaves two, the chain and the key.
class SelfSignedIssueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    chain_ = folder_ / "site.pem";
    key_ = folder_ / "site.key";
  }

  bool Register(FakeSite& site, const CertificateParams& wanted) {
    // No cipher list is passed, so sites registering the same files here do not differ in it.
    return RegisterHostCertificate(test_.environment, &site, {nullptr, chain_.c_str(), key_.c_str()}, wanted);
  }

  NSquemot::test_support::TestPki pki_;
  CertificateTestEnvironment test_{pki_};
  test_support::TemporaryDirectory folder_;
  std::string chain_;
  std::string key_;
};

// Both texts are searched for as substrings of the tool's output, so they depend on its exact
// wording.
struct KindCase {
  const char* label;
  CertKeyKind kind;
  uint32_t parameter;
  const char* certificate_key_text;  // what `openssl x509 -text` shows of the key
  const char* private_key_text;      // what `openssl pkey -text` shows
};

TEST_F(SelfSignedIssueTest, MissingChainIsMadeWrittenPrivatelyAndServed) {
  const KindCase cases[] = {
      {"EC P-256", CertKeyKind::kEc, NID_X9_62_prime256v1, "ASN1 OID: prime256v1", "Private-Key: (256 bit)"},
      {"EC P-384", CertKeyKind::kEc, NID_secp384r1, "ASN1 OID: secp384r1", "Private-Key: (384 bit)"},
      {"RSA 3072", CertKeyKind::kRsa, 3072, "Public-Key: (3072 bit)", "Private-Key: (3072 bit, 2 primes)"},
      // No kind given: the default listeners' RSA 2048, not a refusal.
      {"kind 0", CertKeyKind::kNone, 0, "Public-Key: (2048 bit)", "Private-Key: (2048 bit, 2 primes)"},
  };
  // Each row removes the previous pair first, because a valid chain already on disk would be
  // loaded instead of made.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(chain_.c_str());
    ::unlink(key_.c_str());
    FakeSite site;
    FakeSite second;
    ASSERT_TRUE(Register(site, SelfSigned(c.kind, c.parameter)));
    // The order counts: the files are written first and the configuration is then loaded from
    // them.
    EXPECT_EQ(Ids(site), (std::vector<uint32_t>{kMsgSelfSignedWritten, kMsgCertificateLoaded}));
    EXPECT_TRUE(site.Logged(kMsgSelfSignedWritten, chain_));
    // The private key is for its owner alone, while the chain, which is public, may be read by
    // others.
    EXPECT_EQ(FileMode(key_), 0600);
    EXPECT_EQ(FileMode(chain_), 0644);
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 2U) << "a temporary file was left";

    const std::string certificate = ToolOutput(pki_, {"x509", "-in", chain_, "-noout", "-text"});
    EXPECT_NE(certificate.find("Subject: C = CZ, CN = site.test, O = vantorel"), std::string::npos) << certificate;
    EXPECT_NE(certificate.find("DNS:site.test, DNS:www.site.test"), std::string::npos) << certificate;
    EXPECT_NE(certificate.find(c.certificate_key_text), std::string::npos) << certificate;
    const std::string key = ToolOutput(pki_, {"pkey", "-in", key_, "-noout", "-text"});
    EXPECT_NE(key.find(c.private_key_text), std::string::npos) << key;

    // A second site with the same files and wishes shares the configuration.
    ASSERT_TRUE(Register(second, SelfSigned(c.kind, c.parameter)));
    test_.registry.LockRead();
    ASSERT_EQ(test_.registry.Configurations().size(), 1U);
    // The reference is good only under the read lock, so everything read through it comes before
    // the unlock.
    const CertificateConfig& configuration = *test_.registry.Configurations().begin()->second;
    EXPECT_EQ(configuration.sites, (std::set<ListenerSite*>{&site, &second}));
    EXPECT_EQ(configuration.host_name, "site.test");
    // The configuration records the kind really used: a row that asks for kNone ends up as kRsa,
    // and the others keep their own.
    EXPECT_EQ(configuration.KeyKind(), static_cast<uint8_t>(c.kind == CertKeyKind::kNone ? CertKeyKind::kRsa : c.kind));
    test_.registry.UnlockRead();

    // Served to a client that names the host.
    const int port = NSquemot::test_support::FreeLoopbackPort();
    site.tls = test_support::Bindings(test_support::LoopbackIp(), port);
    site.AddTlsHost("site.test", chain_, key_);
    ASSERT_TRUE(test_.registry.OpenSiteListeners(&site, false, true));
    {
      // The inner scope ends the server before the listeners are closed, since it works on their
      // socket.
      test_support::HandshakeServer server(
          test_.registry.FindListener(test_support::NetworkPort(port), test_support::LoopbackIp())->Socket());
      const test_support::ClientRun run = test_support::RunSClient(pki_, port, {"-servername", "site.test"});
      EXPECT_EQ(run.exit_code, 0) << run.output;
      // The client prints the certificate it received as PEM, so finding the file's whole text
      // there ties the served certificate to the one on disk.
      EXPECT_NE(run.output.find(test_support::ReadFile(chain_)), std::string::npos) << run.output;
      ASSERT_EQ(server.Handshakes(1).size(), 1U);
    }
    test_.registry.CloseSiteListeners(&site);
    (void)UnregisterHostCertificate(test_.environment, &site, chain_);
    // The last site to leave takes the configuration with it, so the next row starts with an empty
    // registry and its own key kind.
    EXPECT_TRUE(UnregisterHostCertificate(test_.environment, &second, chain_));
  }
}

TEST_F(SelfSignedIssueTest, EverySiteOfASharedConfigurationHearsTheIssueAndTheLoad) {
  FakeSite first;
  FakeSite second;
  CertificateConfig configuration;
  // The cast assigns just the wishes part of the configuration; its files and sites are filled in
  // below.
  static_cast<CertificateParams&>(configuration) = SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1);
  configuration.host_name.clear();
  configuration.chain_file = chain_;
  configuration.key_file = key_;
  configuration.sites = {&first, &second};
  ASSERT_TRUE(configuration.Issue(test_.environment, SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1)));
  // Starts as true so that the false expected below must have been written by Inspect. A new
  // certificate outlasts its ten lead days and is not yet due.
  bool due = true;
  ASSERT_TRUE(configuration.Inspect(test_.environment, configuration, test_.Now(), &due));
  EXPECT_FALSE(due);
  for (const FakeSite* site : {&first, &second}) {
    EXPECT_EQ(Ids(*site), (std::vector<uint32_t>{kMsgSelfSignedWritten, kMsgCertificateLoaded}));
  }
}

TEST_F(SelfSignedIssueTest, KeyAgreementKindIsRefusedBeforeAnyKeyAndNothingIsWritten) {
  FakeSite site;
  // X25519 keys can agree on secrets but cannot sign, so a certificate signed by its own key is
  // impossible with them.
  EXPECT_FALSE(Register(site, SelfSigned(CertKeyKind::kX25519, 0)));
  EXPECT_EQ(Ids(site), (std::vector<uint32_t>{kMsgSelfSignedFailed, kMsgCertificateRefused}));
  EXPECT_TRUE(site.Logged(kMsgCertificateRefused, chain_));
  EXPECT_TRUE(FolderEntries(folder_.path()).empty());
  test_.registry.LockRead();
  EXPECT_TRUE(test_.registry.Configurations().empty());
  test_.registry.UnlockRead();
  // Nothing was registered, so the renewal time did not move and there was no reason to wake the
  // loop.
  EXPECT_EQ(test_.signals.wakes.load(), 0);
}

TEST_F(SelfSignedIssueTest, UnwritableFolderGives1011002AndLeavesNoFile) {
  // A regular file in the place of a folder makes opening a path below it fail for any user, the
  // superuser included.
  const std::string not_a_folder = folder_.Write("plain-file", "x");
  struct Case {
    const char* label;
    std::string chain;
    std::string key;
    std::string refused;  // the file 1011002 names
  };
  // In the first row neither file can be written and the message names the key, which shows that
  // the key is tried before the chain. In the second the key's folder is writable and only the
  // chain fails, so a key already prepared has to be taken away again.
  std::vector<Case> cases = {
      {"missing folder", folder_ / "missing/site.pem", folder_ / "missing/site.key", folder_ / "missing/site.key"},
      {"folder is a file", not_a_folder + "/site.pem", key_, not_a_folder + "/site.pem"},
  };
  // Together with "plain-file" this makes the two entries that the loop expects to find in the
  // folder after each refusal.
  const std::string locked = folder_ / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  // Permission bits do not stop the superuser; the row only tells where
  // they apply.
  if (geteuid() != 0) cases.push_back({"read-only folder", locked + "/site.pem", key_, locked + "/site.pem"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSite site;
    EXPECT_FALSE(RegisterHostCertificate(test_.environment, &site, {nullptr, c.chain.c_str(), c.key.c_str()},
                                         SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1)));
    // Failing to write is reported first, and the refusal of the registration follows from it.
    EXPECT_EQ(Ids(site), (std::vector<uint32_t>{kMsgCertificateNotWritten, kMsgCertificateRefused}));
    EXPECT_TRUE(site.Logged(kMsgCertificateNotWritten, c.refused));
    // The key's folder keeps neither the key nor its temporary file.
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 2U);
    EXPECT_TRUE(FolderEntries(locked).empty());
  }
}

TEST_F(SelfSignedIssueTest, FailedRewriteLeavesTheOldPair) {
  FakeSite site;
  ASSERT_TRUE(Register(site, SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1)));
  // A mode other than the 0644 of a new chain, so that the check at the end can tell a kept mode
  // from a default one.
  ASSERT_EQ(chmod(chain_.c_str(), 0640), 0);
  const std::string old_chain = test_support::ReadFile(chain_);
  const std::string old_key = test_support::ReadFile(key_);
  test_.registry.LockRead();
  // Issue can then run without the registry lock. The copy still lists the site, so its messages
  // reach the same log.
  CertificateConfig copy = *test_.registry.Configurations().begin()->second;
  test_.registry.UnlockRead();
  copy.flags |= kRegenerateKeyFlag;  // a new key, so a half-written pair would show

  test_support::FailingFileCalls failing_write;
  // Only the chain is made to fail, once while being written and once while being renamed into
  // place. The key's own calls go through, so the old key survives only if the pair is replaced as
  // a whole.
  failing_write.write_target = chain_;
  test_support::FailingFileCalls failing_rename;
  failing_rename.rename_target = chain_;
  const struct {
    const char* label;
    const NSquemot::FileReplaceCalls* calls;
  } cases[] = {{"chain write fails", &failing_write}, {"chain rename fails", &failing_rename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The environment keeps a pointer to these local objects; the system calls are put back after
    // the loop for the attempt that has to succeed.
    test_.environment.file_calls = c.calls;
    EXPECT_FALSE(copy.Issue(test_.environment, copy));
    EXPECT_TRUE(site.Logged(kMsgCertificateNotWritten, chain_));
    EXPECT_EQ(test_support::ReadFile(chain_), old_chain);
    EXPECT_EQ(test_support::ReadFile(key_), old_key);
    // Still just the old chain and key, with no temporary file from the failed attempt.
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 2U);
  }

  // Written at last: the rewritten files keep their modes.
  test_.environment.file_calls = &NSquemot::SystemFileReplaceCalls();
  ASSERT_TRUE(copy.Issue(test_.environment, copy));
  // The changed key shows that the rewrite took place, so the modes checked next belong to new
  // contents.
  EXPECT_NE(test_support::ReadFile(key_), old_key);
  EXPECT_EQ(FileMode(chain_), 0640);
  EXPECT_EQ(FileMode(key_), 0600);
  EXPECT_EQ(FolderEntries(folder_.path()).size(), 2U);
}

TEST_F(SelfSignedIssueTest, SourceZeroMakesNothing) {
  FakeSite site;
  CertificateParams wanted = SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1);
  // Everything else would do for a self-signed certificate, so the source alone decides that no
  // file is made.
  wanted.source = 0;
  EXPECT_FALSE(Register(site, wanted));
  EXPECT_EQ(Ids(site), (std::vector<uint32_t>{kMsgCertificatesNotMade, kMsgCertificateRefused}));
  EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST_F(SelfSignedIssueTest, ReissueCertifiesTheServingKeyUnlessRegenerationIsAsked) {
  FakeSite site;
  ASSERT_TRUE(Register(site, SelfSigned(CertKeyKind::kEc, NID_X9_62_prime256v1)));
  const std::string first_key = ToolOutput(pki_, {"pkey", "-in", key_, "-pubout"});
  ASSERT_FALSE(first_key.empty());
  test_.registry.LockRead();
  CertificateConfig copy = *test_.registry.Configurations().begin()->second;
  test_.registry.UnlockRead();
  // The order matters: both rounds compare with the first key, and once regeneration has replaced
  // it the same-key round could no longer match.
  for (const bool regenerate : {false, true}) {
    SCOPED_TRACE(regenerate ? "regeneration" : "same key");
    // Sets or clears the one flag and keeps the others. The cast is needed because the bit
    // operators widen the value to int.
    copy.flags = static_cast<uint8_t>(regenerate ? copy.flags | kRegenerateKeyFlag : copy.flags & ~kRegenerateKeyFlag);
    ASSERT_TRUE(copy.Issue(test_.environment, copy));
    // Both tool calls print a public key in the same PEM form, so the texts can be compared
    // directly. Without regeneration they must be equal, with it they must differ; the next check
    // asks the same of the key file, so certificate and key stay a pair.
    EXPECT_EQ(ToolOutput(pki_, {"x509", "-in", chain_, "-noout", "-pubkey"}) == first_key, !regenerate);
    EXPECT_EQ(ToolOutput(pki_, {"pkey", "-in", key_, "-pubout"}) == first_key, !regenerate);
    EXPECT_EQ(FileMode(key_), 0600);
  }
}

}  // namespace
}  // namespace vantorel
