// What `openssl s_client` is served after renewal passes with an injected
// clock: a chain file replaced on disk, one that does not load, a due
// self-signed certificate renewed in place, and a failing issuer's back-off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/host_certificate_registration.h"
#include "certificates/renewal/certificate_renewal.h"
#include "renewal_test_support.h"

namespace vantorel {
namespace {

using NSquemot::test_support::TestPki;
using test_support::CountLogged;
using test_support::FileSerial;
using test_support::LeafMaker;
using test_support::WallClock;

constexpr const char* kHost = "a.test";

// The defaults suit certificates loaded from existing files. The self-signed test passes a key
// kind and a curve as well, and may set the flag for a new key at each renewal.
CertificateParams ServedWanted(uint8_t source, uint8_t lead_days, uint8_t kind = 0, uint32_t parameter = 0,
                               bool regenerate = false) {
  CertificateParams wanted;
  wanted.source = source;
  wanted.lead_days = lead_days;
  wanted.SetKeyKind(kind);
  wanted.key_parameter = parameter;
  if (regenerate) wanted.flags |= kRegenerateKeyFlag;
  wanted.host_name = kHost;
  wanted.names = {kHost};
  return wanted;
}

// One site serving a.test from one certificate configuration on a loopback
// TLS listener, with its own registry, issuer, signals and clock.
struct ServingWorld {
  explicit ServingWorld(const TestPki& tools) : pki(tools), test(tools) {
    port = NSquemot::test_support::FreeLoopbackPort();
    site.tls = test_support::Bindings(test_support::LoopbackIp(), port);
  }
  // The handshake server works on a socket that belongs to the site's listener, so it has to be
  // gone before the listeners are closed.
  ~ServingWorld() {
    server.reset();
    test.registry.CloseSiteListeners(&site);
  }

  // Registers the pair for a.test and opens the site's listener.
  [[nodiscard]] bool Serve(const std::string& chain, const std::string& key, const CertificateParams& wanted) {
    site.AddTlsHost(kHost, chain, key);
    // Registration comes before opening. For a self-signed certificate it also creates the two
    // files, which need not exist beforehand.
    if (!RegisterHostCertificate(test.environment, &site, {nullptr, chain.c_str(), key.c_str()}, wanted)) return false;
    if (!test.registry.OpenSiteListeners(&site, false, true)) return false;
    test.registry.LockRead();
    NSquemot::ListeningSocket* listener =
        test.registry.FindListener(test_support::NetworkPort(port), test_support::LoopbackIp())->Socket();
    test.registry.UnlockRead();
    // From here on handshakes are answered, so Served is of use only after Serve has returned
    // true.
    server = std::make_unique<test_support::HandshakeServer>(listener);
    return true;
  }
  // Makes a real client handshake and gives the serial number of the certificate received. Tests
  // compare it with the serial of the file on disk to see which certificate is live.
  std::string Served() const { return test_support::ServedSerial(pki, port, kHost); }
  int64_t Pass(int64_t at, bool forced) {
    // The environment's own clock is set to the same moment as the argument, so that code reading
    // either one sees a single time.
    test.fixed_now = at;
    return RenewCertificates(test.environment, at, forced);
  }
  int64_t Earliest() { return test.registry.EarliestRenewalTime().load(); }
  std::size_t Orders() { return test.issuer.Orders().size(); }

  const TestPki& pki;
  test_support::CertificateTestEnvironment test;
  test_support::FakeSite site;
  int port = 0;
  std::unique_ptr<test_support::HandshakeServer> server;
};

// The two leaves carry the same host name but have different keys. Tests serve copies of them, and
// each case has a ServingWorld of its own, so no registry or back-off state passes from one case
// to the next.
class RenewalServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(leaves_.Make("a", kHost, "DNS:a.test"));
    ASSERT_TRUE(leaves_.Make("other", kHost, "DNS:a.test"));
  }

  // Puts `content` in the place of `path` in one step and gives it a
  // modification time of its own.
  static void Replace(const std::string& path, const std::string& content, int64_t time) {
    const std::string temporary = path + ".next";
    std::ofstream(temporary) << content;
    // Renaming swaps the file whole, so a reader never finds it half written. The modification
    // time is set afterwards because the file brings its own along.
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
    ASSERT_TRUE(test_support::SetModificationTime(path, time));
  }

  // A new certificate of the test CA for leaf `name`'s key, as PEM text.
  std::string Resigned(const std::string& name) {
    const std::string out = leaves_.Path(name + "-resigned.pem");
    // Signs the request left over from making the leaf, so the key stays the same and the existing
    // key file still fits the new certificate.
    EXPECT_TRUE(pki_.Run({"x509", "-req", "-in", leaves_.Path(name + ".csr"), "-CA", pki_.CaFile(), "-CAkey",
                          pki_.Path("ca.key"), "-CAcreateserial", "-out", out, "-days", "2", "-extfile",
                          leaves_.Path(name + ".ext"), "-extensions", "leaf"}));
    return test_support::ReadFile(out);
  }

  // A copy of leaf `name` to serve, so that replacing it leaves the
  // original for other cases.
  std::pair<std::string, std::string> CopyOfLeaf(const std::string& name, const std::string& as) {
    const std::string chain = files_ / (as + ".pem");
    const std::string key = files_ / (as + ".key");
    // Overwriting is allowed because a test may loop over cases with the same file name.
    std::filesystem::copy_file(leaves_.Chain(name), chain, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(leaves_.Key(name), key, std::filesystem::copy_options::overwrite_existing);
    return {chain, key};
  }

  TestPki pki_;
  LeafMaker leaves_{pki_};
  test_support::TemporaryDirectory files_;
};

TEST_F(RenewalServingTest, AChainFileReplacedOnDiskIsServedByTheNextPassThatRuns) {
  for (const bool forced : {true, false}) {
    ServingWorld world(pki_);
    // Separate file names keep the replaced chain of the first round out of the second.
    const auto [chain, key] = CopyOfLeaf("a", forced ? "forced" : "due");
    ASSERT_TRUE(world.Serve(chain, key, ServedWanted(0, 0)));
    const std::string before = world.Served();
    ASSERT_FALSE(before.empty());

    // 100 seconds ahead of now, so the modification time is certain to differ from the one seen
    // when the chain was loaded.
    Replace(chain, Resigned("a"), WallClock() + 100);
    const std::string replaced = FileSerial(pki_, chain);
    // If both serials were equal, the comparisons below could not tell a reload from no reload.
    ASSERT_NE(replaced, before);
    if (!forced) {
      // Before the earliest renewal time an ordinary pass does nothing.
      (void)world.Pass(WallClock(), false);
      EXPECT_EQ(world.Served(), before);
    }
    (void)world.Pass(forced ? WallClock() : world.Earliest(), forced);
    EXPECT_EQ(world.Served(), replaced) << (forced ? "forced" : "at the earliest renewal time");
    // The reload takes the place of the old configuration instead of adding a second one.
    EXPECT_EQ(world.test.registry.Configurations().size(), 1u);
  }
}

TEST_F(RenewalServingTest, AChainReplacedWithinTheSecondOfItsLoadIsStillSeen) {
  ServingWorld world(pki_);
  const auto [chain, key] = CopyOfLeaf("a", "quick");
  // The file is loaded with 100 ns past a given second and replaced with 900000000 ns past the
  // same second. A comparison of whole seconds would see no change.
  const timespec loaded[2] = {{.tv_sec = WallClock() - 50, .tv_nsec = 100},
                              {.tv_sec = WallClock() - 50, .tv_nsec = 100}};
  // Must precede Serve, so that this is the time remembered with the loaded chain.
  ASSERT_EQ(utimensat(AT_FDCWD, chain.c_str(), loaded, 0), 0);
  ASSERT_TRUE(world.Serve(chain, key, ServedWanted(0, 0)));
  const std::string before = world.Served();

  std::ofstream(chain + ".next") << Resigned("a");
  ASSERT_EQ(std::rename((chain + ".next").c_str(), chain.c_str()), 0);
  const timespec replaced[2] = {loaded[0], {.tv_sec = loaded[1].tv_sec, .tv_nsec = 900'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, chain.c_str(), replaced, 0), 0);
  (void)world.Pass(WallClock(), true);
  EXPECT_NE(world.Served(), before);
  EXPECT_EQ(world.Served(), FileSerial(pki_, chain));
}

TEST_F(RenewalServingTest, AChainFileThatDoesNotLoadKeepsTheOldCertificateIsReportedOnceAndIsStillRenewed) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The second text is a valid certificate for the same host, but it does not fit the key file, so
  // loading has to check the pair and not just the format.
  const Case cases[] = {{"not PEM", "this is no certificate\n"},
                        {"a certificate of another key", test_support::ReadFile(leaves_.Chain("other"))}};
  for (const Case& c : cases) {
    ServingWorld world(pki_);
    const auto [chain, key] = CopyOfLeaf("a", "bad");
    // Source 2 renews through the test issuer, whose orders are counted below; one lead day puts
    // the renewal ahead of the end of validity.
    ASSERT_TRUE(world.Serve(chain, key, ServedWanted(2, 1)));
    const std::string before = world.Served();
    const int64_t renewal_time = world.Earliest();

    Replace(chain, c.content, WallClock() + 100);
    (void)world.Pass(WallClock(), true);
    (void)world.Pass(WallClock() + 10, true);
    EXPECT_EQ(world.Served(), before) << c.what;
    // Two forced passes met the same bad file and logged it once: a modification time that was
    // already refused is not reported again.
    EXPECT_EQ(CountLogged(world.site, kMsgCertificateRefused, chain), 1) << c.what;
    // Its renewal time still counts toward the earliest one.
    EXPECT_EQ(world.Earliest(), renewal_time) << c.what;
    // Each new modification time is reported once more.
    ASSERT_TRUE(test_support::SetModificationTime(chain, WallClock() + 200));
    (void)world.Pass(WallClock() + 20, true);
    EXPECT_EQ(CountLogged(world.site, kMsgCertificateRefused, chain), 2) << c.what;

    const std::size_t orders = world.Orders();
    (void)world.Pass(renewal_time + 1, false);
    // The unusable file does not block the renewal: once the time is reached, one order goes out.
    EXPECT_EQ(world.Orders(), orders + 1) << c.what;
    const std::string renewed = world.Served();
    // The renewal writes over the bad file, so disk and listener agree again.
    EXPECT_EQ(renewed, FileSerial(pki_, chain)) << c.what;
    EXPECT_NE(renewed, before) << c.what;
    // The renewed chain loads, so the number of refusals stays where it was.
    EXPECT_EQ(CountLogged(world.site, kMsgCertificateRefused, chain), 2) << c.what;
  }
}

TEST_F(RenewalServingTest, ADueSelfSignedCertificateIsRenewedInPlace) {
  for (const bool regenerate : {false, true}) {
    const std::string what = regenerate ? "regeneration on" : "regeneration off";
    ServingWorld world(pki_);
    const std::string stem = regenerate ? "fresh" : "same";
    const std::string chain = files_ / (stem + ".pem");
    const std::string key = files_ / (stem + ".key");
    // Neither file exists yet; the registration inside Serve makes a self-signed pair with an EC
    // key on P-256.
    ASSERT_TRUE(world.Serve(chain, key, ServedWanted(1, 30, 2, NID_X9_62_prime256v1, regenerate))) << what;
    const std::string before = world.Served();
    const std::string key_before = test_support::FilePublicKey(pki_, chain);
    ASSERT_FALSE(before.empty()) << what;
    ASSERT_FALSE(key_before.empty()) << what;

    (void)world.Pass(world.Earliest() + 1, false);
    const std::string after = world.Served();
    EXPECT_NE(after, before) << what;
    EXPECT_EQ(after, FileSerial(pki_, chain)) << what;
    // Both directions are checked: without regeneration the public key has to be the same as
    // before, with it the key has to differ.
    EXPECT_EQ(test_support::FilePublicKey(pki_, chain) == key_before, !regenerate) << what;
    // The key file is readable and writable by its owner alone, whether the key was kept or made
    // anew.
    EXPECT_EQ(test_support::FileMode(key), 0600) << what;
    EXPECT_EQ(world.test.registry.Configurations().size(), 1u) << what;
  }
}

TEST_F(RenewalServingTest, AFailedRenewalKeepsServingAndIsTriedAgainAfterTheBackOffOnly) {
  ServingWorld world(pki_);
  const auto [chain, key] = CopyOfLeaf("a", "backoff");
  ASSERT_TRUE(world.Serve(chain, key, ServedWanted(2, 1)));
  const std::string before = world.Served();
  // Switched on only after the certificate is being served, so that the failure hits the renewal.
  world.test.issuer.SetFailing(true);
  const std::size_t orders = world.Orders();
  const int64_t due = world.Earliest() + 10;

  // The answer is the time to the next attempt, one retry interval in milliseconds.
  EXPECT_EQ(world.Pass(due, false), kRenewalRetrySeconds * 1000);
  // Failed orders are counted too, which makes the count a measure of attempts.
  EXPECT_EQ(world.Orders(), orders + 1);
  EXPECT_EQ(world.Served(), before);
  // The failure moves the earliest time to one interval after the attempt, counted from the pass
  // and not from the original renewal time.
  EXPECT_EQ(world.Earliest(), due + kRenewalRetrySeconds);
  // Not before the back-off, not even by a forced pass.
  (void)world.Pass(due + kRenewalRetrySeconds / 2, false);
  (void)world.Pass(due + kRenewalRetrySeconds / 2, true);
  EXPECT_EQ(world.Orders(), orders + 1);
  (void)world.Pass(due + kRenewalRetrySeconds, false);
  // Retried exactly at the end of the interval. As this fails too, the next attempt falls at due
  // plus two intervals, which is the pass made below.
  EXPECT_EQ(world.Orders(), orders + 2);
  EXPECT_EQ(world.Served(), before);

  world.test.issuer.SetFailing(false);
  (void)world.Pass(due + 2 * kRenewalRetrySeconds, false);
  EXPECT_EQ(world.Orders(), orders + 3);
  const std::string renewed = world.Served();
  EXPECT_NE(renewed, before);
  EXPECT_EQ(renewed, FileSerial(pki_, chain));
  // The success ended the back-off: the new certificate is not due.
  EXPECT_GT(world.Earliest(), due + 2 * kRenewalRetrySeconds + 86400);
  (void)world.Pass(due + 2 * kRenewalRetrySeconds + 10, true);
  // Ten seconds after the success even a forced pass orders nothing, because the new certificate
  // is not yet due.
  EXPECT_EQ(world.Orders(), orders + 3);
}

}  // namespace
}  // namespace vantorel
