// Connection workers over loopback: request heads read from raw sockets,
// the bare answers, the site choice, the ACME http-01 handler and TLS
// connections, against stub sites.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certificates/keys/self_signed_certificate.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "worker_test_support.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test_support::HeadAlone;
using test_support::RawClient;
using test_support::StatusOf;
using test_support::StubSite;
using test_support::WorkerPool;

// Passed to ReadToClose as its limit. The table test also demands that each case finish within 4
// s, so a read that ran to this limit fails there even if some answer had arrived.
constexpr auto kAnswerLimit = 5s;

// Two sites on one port (an exact host, a wildcard) and a fallback site on a
// second port.
class WorkerTest : public ::testing::Test {
 protected:
  // Both sites get their listeners before the workers start. The hosts differ on purpose: site_
  // has no catch-all, so an unknown name on port_ finds no site, while the "*" of fallback_ takes
  // unknown names and requests without a Host on the second port.
  void SetUp() override {
    site_.AddHost("site.test");
    site_.AddHost("*.wild.test");
    fallback_.AddHost("*");
    fallback_.AddHost("named.test");
    port_ = NSquemot::test_support::FreeLoopbackPort();
    fallback_port_ = NSquemot::test_support::FreeLoopbackPort();
    ASSERT_TRUE(pool_.OpenPlain(site_, port_));
    ASSERT_TRUE(pool_.OpenPlain(fallback_, fallback_port_));
    ASSERT_TRUE(pool_.Start());
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so the sites may be closed here
  // without having been opened.
  void TearDown() override {
    pool_.registry->CloseSiteListeners(&site_);
    pool_.registry->CloseSiteListeners(&fallback_);
  }

  // Members are destroyed in reverse order, so the pool goes before the two sites its listeners
  // refer to. Keep the sites declared above it.
  StubSite site_{"site"};
  StubSite fallback_{"fallback"};
  WorkerPool pool_;
  int port_ = 0;
  int fallback_port_ = 0;
};

TEST_F(WorkerTest, HeadsFromRawSocketsReachTheSiteOrGetABareAnswer) {
  // Silent from the start: the head's deadline (about 20 s) passes,
  // answered while the other cases run.
  RawClient silent(port_);
  ASSERT_TRUE(silent.Connected());
  // The clock starts once the connection stands. The table below uses up part of the wait, so the
  // test takes about as long as the head's deadline instead of the sum of both.
  const auto silent_start = std::chrono::steady_clock::now();

  // One byte more than the longest host a head may carry, so this is the shortest name that must
  // be refused.
  const std::string long_host(512, 'h');
  struct Case {
    const char* name;
    int port;
    std::vector<std::string> packets;  // sent 300 ms apart
    int status;
    std::string body;  // of a site's answer; bare answers have none
  };
  // A site's body is its name, a space and the host it was given. "Site.TEST:8080" coming back as
  // "site.test" therefore shows that the host is lowercased and loses its port before the site
  // sees it. An empty body marks an answer that a worker gives without a site.
  const Case cases[] = {
      {"two packets", port_, {"GET / HTTP/1.1\r\nHo", "st: site.test\r\n\r\n"}, 200, "site site.test"},
      // However many pieces, the head is read until it ends.
      {"three packets", port_, {"GET / HTTP/1.1\r\n", "Host: site", ".test\r\n\r\n"}, 200, "site site.test"},
      {"six packets", port_, {"G", "ET / HTTP/1.1\r", "\nHost:", " site.test", "\r\n\r", "\n"}, 200, "site site.test"},
      {"head buffer full without an end", port_, {"GET /" + std::string(40000, 'a')}, 414, ""},
      {"host over 511 bytes", port_, {"GET / HTTP/1.1\r\nHost: " + long_host + "\r\n\r\n"}, 414, ""},
      // Without Host an HTTP/1.1 request names no site: 400. HTTP/1.0 goes
      // to the listener's default site, when it has one.
      {"HTTP/1.1 without a host", port_, {"GET / HTTP/1.1\r\n\r\n"}, 400, ""},
      {"HTTP/1.0 without a host or a default site", port_, {"GET / HTTP/1.0\r\n\r\n"}, 503, ""},
      {"HTTP/1.0 without a host", fallback_port_, {"GET / HTTP/1.0\r\n\r\n"}, 200, "fallback (none)"},
      {"host only in the request line", port_, {"GET /Host:site.test HTTP/1.1\r\n\r\n"}, 400, ""},
      {"host only forwarded", port_, {"GET / HTTP/1.1\r\nX-Forwarded-Host: site.test\r\n\r\n"}, 400, ""},
      {"letter case and port", port_, {"GET / HTTP/1.1\r\nHost: Site.TEST:8080\r\n\r\n"}, 200, "site site.test"},
      {"wildcard", port_, {"GET / HTTP/1.1\r\nHost: a.wild.test\r\n\r\n"}, 200, "site a.wild.test"},
      {"below the wildcard", port_, {"GET / HTTP/1.1\r\nHost: a.b.wild.test\r\n\r\n"}, 503, ""},
      {"unknown host without fallback", port_, {"GET / HTTP/1.1\r\nHost: unknown.test\r\n\r\n"}, 503, ""},
      {"fallback", fallback_port_, {"GET / HTTP/1.1\r\nHost: unknown.test\r\n\r\n"}, 200, "fallback unknown.test"},
      {"named beside the fallback",
       fallback_port_,
       {"GET / HTTP/1.1\r\nHost: named.test\r\n\r\n"},
       200,
       "fallback named.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(c.port);
    ASSERT_TRUE(client.Connected());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      // The pause lets the worker read each piece by itself, since pieces sent back to back could
      // arrive joined. Six pieces mean five pauses, 1.5 s, which still fits the 4 s bound below.
      if (i > 0) std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(client.Send(c.packets[i]));
    }
    bool closed = false;
    const std::string answer = client.ReadToClose(kAnswerLimit, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    // Every answer comes at once: no case waits for a read to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // For a bare answer the head must be everything that was sent. For a site, the body must
    // follow the blank line directly and end the answer, so trailing bytes fail as well.
    if (c.body.empty()) {
      EXPECT_TRUE(HeadAlone(answer)) << answer;
      EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
    } else {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
    }
  }
  // The five are the three split heads, the mixed-case host and a.wild.test. The three requests
  // answered by the fallback count on its own stub, and bare answers count on neither. A new row
  // with a 200 from this site changes these totals.
  EXPECT_EQ(site_.served.load(), 5);
  EXPECT_EQ(site_.stop_attached.load(), 5);  // each served socket answers to the site's stop
  // The last head this site served is the wildcard one: 16 bytes of request line, 19 of Host line
  // and 2 of blank line make 37. Reordering the table or adding a later row for this site changes
  // the number.
  EXPECT_EQ(site_.last_head_length.load(), 37);
  EXPECT_EQ(site_.connection_total.load(), 5u);
  // The silent connection is still open here, yet the site does not count it: without a head, no
  // site has been chosen for it.
  EXPECT_EQ(site_.active_connections.load(), 0);

  bool closed = false;
  // The read limit lies above the 25 s upper bound, so a late 408 is still received and then fails
  // on its time, not as a missing answer.
  const std::string answer = silent.ReadToClose(30s, &closed);
  const auto waited = std::chrono::steady_clock::now() - silent_start;
  EXPECT_TRUE(closed);
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_TRUE(HeadAlone(answer)) << answer;
  EXPECT_GE(waited, 19s);
  EXPECT_LT(waited, 25s);
}

TEST_F(WorkerTest, AcmeHttpChallengeIsAnsweredBeforeAnySite) {
  const std::string path = "/.well-known/acme-challenge/T";
  const std::string key_authorization = "T.thumbprint";
  // No host is given, so this handler answers for whatever Host the request names, even one that
  // no site has.
  auto handler = std::make_shared<AcmeHttpChallengeHandler>(pool_.registry.get(), path, std::nullopt, key_authorization,
                                                            "text/plain");
  ASSERT_TRUE(pool_.registry->AddUrlHandler(path, handler));
  // Registered with a capital S. The request's "site.test" does not match it, so the request goes
  // on to the site and "never" must not appear as a body.
  auto for_host = std::make_shared<AcmeHttpChallengeHandler>(pool_.registry.get(), "/cased", std::string("Site.test"),
                                                             "never", "text/plain");
  ASSERT_TRUE(pool_.registry->AddUrlHandler("/cased", for_host));

  struct Case {
    const char* name;
    std::string head;
    bool by_handler;
  };
  // The handler is registered for the bare path, yet a query behind it still matches. A POST to
  // the same path is left to the site.
  const Case cases[] = {
      {"get", "GET " + path + " HTTP/1.1\r\nHost: site.test\r\n\r\n", true},
      {"with a query", "GET " + path + "?x HTTP/1.1\r\nHost: site.test\r\n\r\n", true},
      {"unknown host", "GET " + path + " HTTP/1.1\r\nHost: unknown.test\r\n\r\n", true},
      {"post", "POST " + path + " HTTP/1.1\r\nHost: site.test\r\nContent-Length: 0\r\n\r\n", false},
      {"handler host in other letter case", "GET /cased HTTP/1.1\r\nHost: site.test\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(c.head));
    bool closed = false;
    const std::string answer = client.ReadToClose(kAnswerLimit, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    if (c.by_handler) {
      EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("Content-Length: 12\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + key_authorization)) << answer;
    } else {
      EXPECT_TRUE(answer.ends_with("\r\n\r\nsite site.test")) << answer;
    }
  }
  // Three hits for the two plain GETs and the one with a query. The POST and the /cased request
  // make up the two the site served.
  EXPECT_EQ(handler->Hits(), 3u);
  EXPECT_EQ(for_host->Hits(), 0u);
  EXPECT_EQ(site_.served.load(), 2);
  EXPECT_EQ(site_.active_connections.load(), 0);
}

// A TLS site with two names: the certificate of "good.test" lists the site,
// that of "bad.test" does not.
class TlsWorkerTest : public ::testing::Test {
 protected:
  // The certificates must exist and be registered before the TLS listener opens, and the listener
  // before the workers start. Unlike the plain fixtures, the site opens with the plain flag false
  // and the TLS flag true.
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    ASSERT_TRUE(leaves_.Make("good", "good.test", "DNS:good.test"));
    ASSERT_TRUE(leaves_.Make("bad", "bad.test", "DNS:bad.test"));
    ASSERT_TRUE(Add("good", true));
    ASSERT_TRUE(Add("bad", false));
    port_ = NSquemot::test_support::FreeLoopbackPort();
    site_.tls = test_support::Bindings(test_support::LoopbackIp(), port_);
    site_.hosts["good.test"].files = test_support::FilePair(leaves_.Chain("good"), leaves_.Key("good"));
    site_.hosts["bad.test"].files = test_support::FilePair(leaves_.Chain("bad"), leaves_.Key("bad"));
    ASSERT_TRUE(pool_.registry->OpenSiteListeners(&site_, false, true));
    ASSERT_TRUE(pool_.Start());
  }
  void TearDown() override { pool_.registry->CloseSiteListeners(&site_); }

  // Registers the certificate made for `name` under "<name>.test". With `lists_site` false the
  // configuration is added all the same, so its handshake succeeds and the mismatch shows up
  // later, as a 421 on the request.
  bool Add(const std::string& name, bool lists_site) {
    auto configuration = test_support::ConfigurationFromFiles(*pool_.registry, leaves_.Chain(name), leaves_.Key(name),
                                                              name + ".test", {name + ".test"});
    if (!configuration) return false;
    if (lists_site) configuration->sites.insert(&site_);
    return pool_.registry->AddConfiguration(std::move(configuration));
  }

  // One TLS connection with `server_name` and `alpn` (wire form, empty for
  // none): sends `head` once the handshake completes and answers what
  // arrives until the server closes. `handshake` tells whether it completed.
  std::string Exchange(const char* server_name, const std::string& alpn, const std::string& head, bool* handshake) {
    *handshake = false;
    // A client context does not verify the peer by default, so the handshake completes although
    // the test certificates come from an authority it does not know.
    NSquemot::SslContextRef context(SSL_CTX_new(TLS_client_method()));
    if (!context) return "";
    if (!alpn.empty()) {
      SSL_CTX_set_alpn_protos(context.get(), reinterpret_cast<const unsigned char*>(alpn.data()),
                              static_cast<unsigned>(alpn.size()));
    }
    RawClient client(port_);
    if (!client.Connected()) return "";
    const timeval limit{10, 0};
    // Bounds each blocking receive, including those inside SSL_connect and SSL_read, so a server
    // that stops answering cannot hang the test.
    setsockopt(client.Handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Declared after the client, so the session is freed before the socket it uses. SSL_set_fd
    // leaves the descriptor's ownership with the client.
    NSquemot::SslSession session(SSL_new(context.get()));
    SSL_set_fd(session.get(), client.Handle());
    if (server_name != nullptr) SSL_set_tlsext_host_name(session.get(), server_name);
    if (SSL_connect(session.get()) != 1) return "";
    *handshake = true;
    // Reading stops at a close, an error or a timeout alike and returns what came so far. An empty
    // string can also mean a failed handshake, so callers check `handshake` too.
    std::string answer;
    if (!head.empty() && SSL_write(session.get(), head.data(), static_cast<int>(head.size())) <= 0) return answer;
    char buffer[4096];
    int got;
    while ((got = SSL_read(session.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, got);
    return answer;
  }

  NSquemot::test_support::TestPki pki_;
  test_support::LeafMaker leaves_{pki_};
  StubSite site_{"secure"};
  WorkerPool pool_;
  int port_ = 0;
};

TEST_F(TlsWorkerTest, TheSiteMustBeListedByTheHandshakesCertificate) {
  struct Case {
    const char* server_name;  // null: none sent
    const char* host;
    int status;
  };
  const Case cases[] = {
      {"good.test", "good.test", 200},
      // The certificate the client was promised does not cover the site.
      {"bad.test", "bad.test", 421},
      // Without a name the default certificate answered: the Host's site serves.
      {nullptr, "good.test", 200},
      {nullptr, "bad.test", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server_name != nullptr ? c.server_name : "(none)") + " " + c.host);
    bool handshake = false;
    const std::string answer =
        Exchange(c.server_name, "", "GET / HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\n\r\n", &handshake);
    EXPECT_TRUE(handshake);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
  }
  // Three of the four requests reach the site. The 421 is answered without it.
  EXPECT_EQ(site_.served.load(), 3);
}

TEST_F(TlsWorkerTest, AnAcmeTlsHandshakeIsClosedUnread) {
  X509Certificate certificate;
  EvpPkey key;
  const std::string names[] = {"challenge.test"};
  // The value is DER: tag 04 for an octet string, length hex 20, which is 32, then 64 hex digits
  // giving those 32 bytes.
  const std::map<std::string, std::string> extensions = {
      {"1.3.6.1.5.5.7.1.31", "critical,DER:04:20:" + std::string(64, 'A')}};
  ASSERT_TRUE(MakeSelfSignedCertificate(certificate, key, "challenge.test", names, EVP_PKEY_EC, NID_X9_62_prime256v1,
                                        extensions, EVP_sha256()));
  ASSERT_TRUE(pool_.registry->AddChallengeCertificate(
      "challenge.test", NSquemot::CreateTlsContextFromKeys(pool_.registry.get(), certificate.get(), key.get())));

  bool handshake = false;
  // The ALPN wire form puts a length byte before the name, here 10 for "acme-tls/1". The literal
  // is split because a hex escape takes in every hex digit after it and would swallow the "ac".
  const std::string answer = Exchange("challenge.test", std::string("\x0a") + "acme-tls/1",
                                      "GET / HTTP/1.1\r\nHost: good.test\r\n\r\n", &handshake);
  EXPECT_TRUE(handshake);
  // The request was written after a completed handshake, yet nothing comes back. The hit on the
  // challenge certificate shows which one answered, and the site's count of zero that the request
  // went no further.
  EXPECT_EQ(answer, "");
  EXPECT_EQ(pool_.registry->ChallengeHits("challenge.test"), 1u);
  EXPECT_EQ(site_.served.load(), 0);
}

}  // namespace
}  // namespace vantorel
