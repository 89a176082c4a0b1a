// What TLS handshakes through a registry listener are served: the
// certificate by server name, the protocol by ALPN and the tls-alpn-01
// challenge certificates, with the real `openssl s_client` as client.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "certificates/keys/self_signed_certificate.h"
#include "listener_test_support.h"

namespace vantorel {
namespace {

using test_support::ClientRun;
using test_support::FakeSite;
using test_support::HandshakeServer;
using test_support::LeafMaker;

// Each test gets five registered configurations and a site that lists four of them as hosts. SetUp
// leaves the listeners closed, so a test can still add a host entry before it opens the site.
// Certificates are told apart by the address of their SSL_CTX: what a handshake was served is
// compared with the context pointers kept here.
class TlsHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(leaves_.Make("wild", "*.b.test", "DNS:*.b.test"));
    ASSERT_TRUE(leaves_.Make("fallback", "fallback.test", "DNS:fallback.test"));
    ASSERT_TRUE(leaves_.Make("c", "c.test", "DNS:c.test"));
    ASSERT_TRUE(leaves_.Make("d", "d.test", "DNS:d.test"));
    context_a_ = Add(pki_.Certificate("a"), pki_.Key("a"), "a.test");
    context_wild_ = Add(leaves_.Chain("wild"), leaves_.Key("wild"), "*.b.test");
    // This configuration is in the registry, but no host entry names it. Only the test that adds
    // the "*" host makes it reachable as the default.
    context_fallback_ = Add(leaves_.Chain("fallback"), leaves_.Key("fallback"), "fallback.test");
    context_c_ = Add(leaves_.Chain("c"), leaves_.Key("c"), "c.test");
    context_d_ = Add(leaves_.Chain("d"), leaves_.Key("d"), "d.test");
    port_ = NSquemot::test_support::FreeLoopbackPort();
    site_.tls = test_support::Bindings(test_support::LoopbackIp(), port_);
    site_.AddTlsHost("a.test", pki_.Certificate("a"), pki_.Key("a"));
    site_.AddTlsHost("*.b.test", leaves_.Chain("wild"), leaves_.Key("wild"));
    site_.AddTlsHost("c.test", leaves_.Chain("c"), leaves_.Key("c"));
    site_.AddTlsHost("d.test", leaves_.Chain("d"), leaves_.Key("d"));
  }

  // Gives the context's address only if the registry accepted the configuration, otherwise null.
  // The address has to be read before the move, which leaves the local pointer empty.
  SSL_CTX* Add(const std::string& chain, const std::string& key, const std::string& name) {
    auto configuration = test_support::ConfigurationFromFiles(registry_, chain, key, name, {name});
    if (!configuration) return nullptr;
    SSL_CTX* context = configuration->context.get();
    return registry_.AddConfiguration(std::move(configuration)) ? context : nullptr;
  }

  // Opens the site and runs one s_client per argument list; answers what the
  // server saw of each handshake.
  std::vector<test_support::Served> Run(const std::vector<std::vector<std::string>>& clients,
                                        std::vector<ClientRun>* runs = nullptr) {
    // The listeners must be open by now: the listener that is found is dereferenced without a null
    // check, so a test calls OpenSiteListeners first.
    NSquemot::ListeningSocket* listener =
        registry_.FindListener(test_support::NetworkPort(port_), test_support::LoopbackIp())->Socket();
    HandshakeServer server(listener);
    // The clients run one after the other, so entry i of the result belongs to argument list i. A
    // client that fails is reported, and the remaining ones still run.
    for (const auto& arguments : clients) {
      ClientRun run = test_support::RunSClient(pki_, port_, arguments);
      EXPECT_EQ(run.exit_code, 0) << run.output;
      if (runs != nullptr) runs->push_back(std::move(run));
    }
    return server.Handshakes(clients.size());
  }

  NSquemot::test_support::TestPki pki_;
  // Built from pki_, which therefore has to be declared before it.
  LeafMaker leaves_{pki_};
  ListenerRegistry registry_;
  FakeSite site_;
  int port_ = 0;
  // Addresses for comparison only; nothing is freed through them.
  SSL_CTX* context_a_ = nullptr;
  SSL_CTX* context_wild_ = nullptr;
  SSL_CTX* context_fallback_ = nullptr;
  SSL_CTX* context_c_ = nullptr;
  SSL_CTX* context_d_ = nullptr;
};

TEST_F(TlsHandshakeTest, TheServerNamePicksTheExactTheWildcardOrTheDefaultCertificate) {
  // The host has to be added before the listeners open. With it, names that match nothing else end
  // at the fallback certificate; the next test leaves it out.
  site_.AddTlsHost("*", leaves_.Chain("fallback"), leaves_.Key("fallback"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&site_, true, true));
  struct Case {
    std::vector<std::string> arguments;
    SSL_CTX* expected;
  };
  // Matching ignores case, and the wildcard covers exactly one label: x.b.test fits *.b.test,
  // while y.x.b.test and b.test do not and go to the default.
  const Case cases[] = {
      {{"-servername", "a.test"}, context_a_},
      {{"-servername", "A.Test"}, context_a_},
      {{"-servername", "x.b.test"}, context_wild_},
      {{"-servername", "X.B.TEST"}, context_wild_},
      {{"-servername", "y.x.b.test"}, context_fallback_},  // two labels before the suffix
      {{"-servername", "b.test"}, context_fallback_},      // the bare suffix
      {{"-servername", "unknown.test"}, context_fallback_},
      {{"-noservername"}, context_fallback_},
  };
  std::vector<std::vector<std::string>> clients;
  for (const Case& c : cases) clients.push_back(c.arguments);
  const std::vector<test_support::Served> served = Run(clients);
  // Must stop the test on a mismatch, because the loop below indexes both arrays with the same
  // counter.
  ASSERT_EQ(served.size(), std::size(cases));
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_TRUE(served[i].secure) << cases[i].arguments.back();
    EXPECT_EQ(served[i].context, cases[i].expected) << cases[i].arguments.back();
  }
}

TEST_F(TlsHandshakeTest, WithoutADefaultAnUnknownNameKeepsTheListenersInitialContext) {
  ASSERT_TRUE(registry_.OpenSiteListeners(&site_, true, true));
  // The read lock covers the lookup only. The pointer is still used after the unlock, which holds
  // because nothing in this test changes the registry between here and the last comparison.
  registry_.LockRead();
  const NSquemot::SslContextRef* initial = registry_.FindHostContext(nullptr);
  registry_.UnlockRead();
  ASSERT_NE(initial, nullptr);
  // y.x.b.test is here to show that a name too deep for the wildcard counts as unknown, just like
  // a missing name.
  const std::vector<test_support::Served> served =
      Run({{"-servername", "unknown.test"}, {"-servername", "y.x.b.test"}, {"-noservername"}});
  ASSERT_EQ(served.size(), 3u);
  for (const test_support::Served& one : served) {
    EXPECT_TRUE(one.secure);
    EXPECT_EQ(one.context, initial->get());
  }
}

TEST_F(TlsHandshakeTest, AlpnGivesHttp11OrNoProtocolAndTheHandshakeGoesOn) {
  ASSERT_TRUE(registry_.OpenSiteListeners(&site_, true, true));
  std::vector<ClientRun> runs;
  const std::vector<test_support::Served> served =
      Run({{"-servername", "a.test", "-alpn", "h2,http/1.1"}, {"-servername", "a.test", "-alpn", "h2"}}, &runs);
  ASSERT_EQ(served.size(), 2u);
  // The client lists h2 first and still gets http/1.1, so it is the server's support and not the
  // client's order that decides.
  EXPECT_EQ(served[0].alpn, "http/1.1");
  EXPECT_NE(runs[0].output.find("ALPN protocol: http/1.1"), std::string::npos) << runs[0].output;
  // Offering h2 alone leaves no common protocol. The handshake has to succeed all the same, with
  // an empty protocol on the server side and none reported by the client.
  EXPECT_TRUE(served[1].secure);
  EXPECT_EQ(served[1].alpn, "");
  EXPECT_NE(runs[1].output.find("No ALPN negotiated"), std::string::npos) << runs[1].output;
}

// A tls-alpn-01 certificate as an order makes it: self-signed, the name as
// its only DNS name, a critical acmeIdentifier.
NSquemot::SslContextRef MakeChallengeContext(ListenerRegistry& registry, X509Certificate& certificate) {
  EvpPkey key;
  const std::string names[] = {"c.test"};
  // The value is a DER octet string: tag 04, then length 20 in hex, which is 32 bytes, and 64 hex
  // digits 'A' supply exactly those 32 bytes. Changing the digit count without the length would
  // break the encoding.
  const std::map<std::string, std::string> extensions = {
      {"1.3.6.1.5.5.7.1.31", "critical,DER:04:20:" + std::string(64, 'A')}};
  // The certificate is written to the caller's object, so that the caller can inspect it after the
  // context has been handed on. Failure gives a null context.
  if (!MakeSelfSignedCertificate(certificate, key, "c.test", names, EVP_PKEY_EC, NID_X9_62_prime256v1, extensions,
                                 EVP_sha256())) {
    return nullptr;
  }
  return NSquemot::CreateTlsContextFromKeys(&registry, certificate.get(), key.get());
}

TEST_F(TlsHandshakeTest, AcmeTlsServesTheChallengeCertificateOncePerHandshakeUnderBothVersions) {
  ASSERT_TRUE(registry_.OpenSiteListeners(&site_, true, true));
  X509Certificate certificate;
  NSquemot::SslContextRef challenge = MakeChallengeContext(registry_, certificate);
  ASSERT_TRUE(challenge);
  // Taken before the context is moved into the registry, to recognise it later in what was served.
  SSL_CTX* challenge_context = challenge.get();
  // The extension is critical in what is served.
  ASN1_OBJECT* acme_identifier = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
  // The search starts at -1 so that the first extension is included, and a negative result means
  // there is none. The object is needed only for this search and is freed right after it.
  const int position = X509_get_ext_by_OBJ(certificate.get(), acme_identifier, -1);
  ASN1_OBJECT_free(acme_identifier);
  ASSERT_GE(position, 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate.get(), position)), 1);
  ASSERT_TRUE(registry_.AddChallengeCertificate("c.test", std::move(challenge)));
  X509Certificate second_certificate;
  // The same name in other letter case is a duplicate and is refused while the first certificate
  // is in place. The handshakes below confirm that the first one is still served.
  EXPECT_FALSE(registry_.AddChallengeCertificate("C.TEST", MakeChallengeContext(registry_, second_certificate)));

  std::vector<ClientRun> runs;
  // The order matters to the checks below: entries 0 and 1 ask for the challenge, 2 and 3 ask for
  // one under a name that has none, and 4 is an ordinary client of the challenged name.
  const std::vector<test_support::Served> served = Run({{"-tls1_2", "-alpn", "acme-tls/1", "-servername", "c.test"},
                                                        {"-tls1_3", "-alpn", "acme-tls/1", "-servername", "c.test"},
                                                        {"-tls1_2", "-alpn", "acme-tls/1", "-servername", "d.test"},
                                                        {"-tls1_3", "-alpn", "acme-tls/1", "-servername", "d.test"},
                                                        {"-tls1_3", "-alpn", "http/1.1", "-servername", "c.test"}},
                                                       &runs);
  ASSERT_EQ(served.size(), 5u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(served[i].context, challenge_context) << runs[i].output;
    EXPECT_EQ(served[i].alpn, "acme-tls/1") << runs[i].output;
    // The self-signed challenge certificate went over the wire.
    EXPECT_NE(runs[i].output.find("issuer=C = CZ, CN = c.test, O = vantorel"), std::string::npos) << runs[i].output;
  }
  // A name without a challenge certificate gets its normal certificate and no protocol, rather
  // than a failed handshake.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(served[i].context, context_d_) << runs[i].output;
    EXPECT_EQ(served[i].alpn, "") << runs[i].output;
  }
  // A pending challenge does not disturb ordinary clients: without acme-tls/1 in the offer, c.test
  // keeps its own certificate.
  EXPECT_EQ(served[4].context, context_c_);
  EXPECT_EQ(served[4].alpn, "http/1.1");
  // Five handshakes, two of them answered with the challenge, give 2. Counting twice within a
  // handshake would give 4, and counting the d.test attempts would raise it as well.
  EXPECT_EQ(registry_.ChallengeHits("c.test"), 2u);

  EXPECT_TRUE(registry_.RemoveChallengeCertificate("c.test"));
  // The second removal finds nothing left under the name and says so.
  EXPECT_FALSE(registry_.RemoveChallengeCertificate("c.test"));
  // The listener stays open across the removal, so these clients show that the change reaches new
  // handshakes without reopening the site.
  const std::vector<test_support::Served> after = Run({{"-tls1_2", "-alpn", "acme-tls/1", "-servername", "c.test"},
                                                       {"-tls1_3", "-alpn", "acme-tls/1", "-servername", "c.test"}});
  ASSERT_EQ(after.size(), 2u);
  for (const test_support::Served& one : after) {
    EXPECT_EQ(one.context, context_c_);
    EXPECT_EQ(one.alpn, "");
  }
}

}  // namespace
}  // namespace vantorel
