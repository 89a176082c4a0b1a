/*
 * Sends requests through PerformHttpRequest to a loopback fixture and checks both the outcome and
 * what the fixture logged. PerformOnce runs one request and copies the result into a
 * PerformOutcome, whose body holds the error text when the request itself failed; GetUrl builds
 * the parameters for a plain GET. The connection counts and request heads read back from the
 * fixture reveal reuse, redirects and resends that the outcome alone would hide. The certificate
 * tests point SSL_CERT_FILE at their own CA, which changes the environment of the whole process
 * while they run.
 */
#include "server_core/net/perform_http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "net/counting_host_lookup.h"
#include "net/http_fixture.h"
#include "server_core/net/http_client_connection.h"

namespace vantorel {
namespace {

using test_support::HttpFixture;

std::string BodyOf(HttpClientMessage& message) {
  std::string text;
  message.body.MoveToStdString(text);
  return text;
}

// What is kept of an answer after its HttpClientMessage is gone. With ok false, body is the error
// text, or the server's own body when only the status differed from the expected one, as with 400
// and "bad" further down.
struct PerformOutcome {
  bool ok = false;
  uint16_t status = 0;
  std::string body;
};

// Each call makes a new message, so no status or body of an earlier request can show up in the
// outcome.
PerformOutcome PerformOnce(const HttpRequestParams& params) {
  HttpClientMessage message(0, 0, nullptr);
  PerformOutcome outcome;
  outcome.ok = PerformHttpRequest(message, params);
  outcome.status = message.status;
  outcome.body = BodyOf(message);
  return outcome;
}

// The pool also serves as the name cache, so a null pool turns off both. The parameters only
// borrow the URL's characters, which is fine here because url outlives the call. Bodies still
// arrive with the default limit of 0, so 0 does not mean that an empty body is the largest
// allowed.
PerformOutcome GetUrl(const std::string& url, HttpClientPool* pool = nullptr, uint64_t limit = 0) {
  HttpRequestParams params;
  params.url = url.c_str();
  params.pool = pool;
  params.name_cache = pool;
  params.size_limit = limit;
  // Only a bound against a hang: thirty redirects under the sanitizers on
  // two busy processors take well over ten seconds.
  params.timeout_ms = 120000;
  return PerformOnce(params);
}

// Matches whole lines only: "X-Kept: 1" is not found in "X-Kept: 10", because the line end is part
// of the search. The first line has no line end before it, so the rfind at position 0 tests
// whether the head starts with it.
bool HeadHasLine(const std::string& head, const std::string& line) {
  return head.find("\n" + line + "\n") != std::string::npos || head.rfind(line + "\n", 0) == 0;
}

TEST(PerformHttpRequest, SendsTheFixedRequestHeadAndABodyAsPost) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  // No path asks for "/"; the Host line carries no port.
  const std::string bare = "http://127.0.0.1:" + std::to_string(fixture.port());
  EXPECT_TRUE(GetUrl(bare).ok);
  const std::vector<std::string> extra = {"X-Extra: one"};
  HttpRequestParams post;
  const std::string post_url = fixture.Url("/ok");
  post.url = post_url.c_str();
  post.body = "<a/>";
  // The length is given apart from the text and must agree with it: "<a/>" has 4 bytes, which come
  // back as "posted 4" and as Content-Length: 4. No method is set; having a body is what turns the
  // request into a POST.
  post.body_length = 4;
  post.body_type = "application/xml";
  post.extra_headers = &extra;
  std::string trace;
  post.trace = &trace;
  const PerformOutcome posted = PerformOnce(post);
  EXPECT_TRUE(posted.ok);
  EXPECT_EQ(posted.body, "posted 4");
  // The trace names the two addresses ahead of the request head and keeps its CR LF, while the
  // fixture logs its lines with LF alone.
  EXPECT_NE(trace.find("127.0.0.1 => 127.0.0.1\nPOST /ok HTTP/1.1\r\n"), std::string::npos) << trace;

  const std::vector<std::string> heads = fixture.Heads();
  // The heads are indexed below, so a missing one has to end the test here.
  ASSERT_EQ(heads.size(), 2u);
  // The fixture's port is not the scheme's own: the Host line names it.
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(fixture.port());
  for (const std::string& line :
       {std::string("GET / HTTP/1.1"), host_line, std::string("User-Agent: vantorel/2.08.01.27"),
        std::string("Accept: */*"), std::string("Accept-Encoding: deflate, gzip"),
        std::string("Connection: Keep-Alive"), std::string("Keep-Alive: timeout=1800")}) {
    EXPECT_TRUE(HeadHasLine(heads[0], line)) << line << " in\n" << heads[0];
  }
  for (const std::string& line :
       {"POST /ok HTTP/1.1", "Content-Length: 4", "Content-Type: application/xml", "X-Extra: one"}) {
    EXPECT_NE(heads[1].find(line), std::string::npos) << line << " in\n" << heads[1];
  }
}

TEST(PerformHttpRequest, RefusesBadUrlsAndForbiddenBytesBeforeConnecting) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const std::string url = fixture.Url("/ok");
  const std::string long_host = "http://" + std::string(512, 'h') + "/";
  const std::vector<std::string> split_line = {"X-A: 1\r\nX-Injected: 2"};
  // The explicit length of 7 takes in the NUL after the six visible characters; building the
  // string from the literal alone would stop before it.
  const std::vector<std::string> nul_line = {std::string("X-A: 1\0", 7)};
  // 40000 bytes in one line are more than the head's buffer takes. This is reported as an invalid
  // URL, not as an invalid header line.
  const std::vector<std::string> huge_line = {"X-Big: " + std::string(40000, 'b')};
  struct Case {
    const char* label;
    std::string url;
    const std::vector<std::string>* extra;
    std::string expected;
  };
  const Case cases[] = {
      {"no URL", "", nullptr, "Empty URL parameter"},
      {"a host of 512 bytes", long_host, nullptr, "Invalid URL " + long_host},
      {"CR LF in an extra line", url, &split_line, "Invalid header line in request to " + url},
      {"NUL in an extra line", url, &nul_line, "Invalid header line in request to " + url},
      {"a head over its buffer", url, &huge_line, "Invalid URL " + url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpRequestParams params;
    params.url = c.url.c_str();
    params.extra_headers = c.extra;
    const PerformOutcome outcome = PerformOnce(params);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, c.expected);
  }
  // The last three cases use the fixture's own URL, so a connection count of 0 proves that they
  // were refused before connecting.
  EXPECT_EQ(fixture.Connections(), 0);
}

TEST(PerformHttpRequest, FollowsThirtyRedirectsAndRefusesTheThirtyFirst) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const PerformOutcome thirty = GetUrl(fixture.Url("/redirect/30"));
  EXPECT_TRUE(thirty.ok);
  EXPECT_EQ(thirty.status, 200);
  EXPECT_EQ(thirty.body, "arrived");
  const std::string url = fixture.Url("/redirect/31");
  const PerformOutcome more = GetUrl(url);
  EXPECT_FALSE(more.ok);
  // The error names the URL the caller asked for, not the redirect at which the client stopped.
  EXPECT_EQ(more.body, "Too many redirects in " + url);
  // Relative Locations keep the host.
  for (const std::string& head : fixture.Heads()) {
    EXPECT_TRUE(HeadHasLine(head, "Host: 127.0.0.1:" + std::to_string(fixture.port()))) << head;
  }
}

TEST(PerformHttpRequest, ARedirectToAnotherHostDropsTheAuthorizationLine) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const std::vector<std::string> extra = {"Authorization: Bearer secret", "X-Kept: 1"};
  struct Case {
    const char* label;
    std::string target;
    bool authorization_follows;
  };
  // Both targets reach the same server on the same port, and only the spelling of the host
  // differs. The Authorization line is therefore dropped because of the name, even though
  // localhost leads to the same machine.
  const Case cases[] = {
      {"same origin", fixture.Url("/ok"), true},
      {"another host name", fixture.Url("/ok", false, "localhost"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's log grows over both cases, so each case looks only at the heads after this
    // count.
    const std::size_t before = fixture.Heads().size();
    const std::string url = fixture.Url("/to?url=" + c.target);
    HttpRequestParams params;
    params.url = url.c_str();
    params.extra_headers = &extra;
    const PerformOutcome outcome = PerformOnce(params);
    EXPECT_TRUE(outcome.ok) << outcome.body;
    const std::vector<std::string> heads = fixture.Heads();
    // One head is for the redirecting URL and one for its target. The first must carry the
    // Authorization line in both cases, or its absence from the second would prove nothing.
    ASSERT_EQ(heads.size(), before + 2);
    EXPECT_TRUE(HeadHasLine(heads[before], "Authorization: Bearer secret"));
    EXPECT_EQ(HeadHasLine(heads[before + 1], "Authorization: Bearer secret"), c.authorization_follows);
    EXPECT_TRUE(HeadHasLine(heads[before + 1], "X-Kept: 1"));
  }
}

TEST(PerformHttpRequest, ReadsEveryBodyFormWithinTheSizeLimit) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  constexpr uint64_t kLimit = 65536;
  struct Case {
    const char* path;
    bool ok;
    std::string body;  // the error text is followed by the URL
  };
  // The limit is on the body as a whole: /chunked/10/10000 sends ten chunks that would each fit,
  // but together they make 100000 bytes, over 65536. A body that runs until the connection closes
  // announces no length, so 70000 bytes of it can only be refused while reading. The compressed
  // bodies are expected in their decoded form.
  const Case cases[] = {
      {"/len/1000", true, std::string(1000, 'a')},
      {"/chunked/3/10", true, std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c')},
      {"/chunked/10/10000", false, "Response exceed size limit from "},
      {"/badchunk", false, "Bad chunk in response from "},
      {"/len/70000", false, "Response exceed size limit from "},
      {"/gzip/50000", true, std::string(50000, 'g')},
      {"/deflate/3000", true, std::string(3000, 'd')},
      {"/br", false, "Bad response from "},
      {"/bomb", false, "Response exceed size limit from "},
      {"/untilclose/60000", true, std::string(60000, 'c')},
      {"/untilclose/70000", false, "Response exceed size limit from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = fixture.Url(c.path);
    const PerformOutcome outcome = GetUrl(url, nullptr, kLimit);
    EXPECT_EQ(outcome.ok, c.ok);
    // Nothing of a failed body stands before the text.
    EXPECT_EQ(outcome.body, c.ok ? c.body : c.body + url);
  }
}

TEST(PerformHttpRequest, ThePoolKeepsConnectionsTheAnswerAllows) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  struct Case {
    const char* label;
    const char* path;
    bool pooled;
    int connections;
    std::size_t parked;
  };
  // Each case sends two requests. A reused connection makes the count 1 and leaves one parked;
  // otherwise there are two connections and nothing is parked.
  const Case cases[] = {
      {"two through the pool share one", "/ok", true, 1, 1},
      {"two without the pool", "/ok", false, 2, 0},
      {"Connection: close is never parked", "/closing", true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new pool for each case starts with nothing parked, while the fixture's connection count
    // runs on and needs the difference from before.
    HttpClientPool pool;
    const int before = fixture.Connections();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(GetUrl(fixture.Url(c.path), c.pooled ? &pool : nullptr).ok);
    EXPECT_EQ(fixture.Connections() - before, c.connections);
    EXPECT_EQ(pool.ParkedCount(), c.parked);
  }
}

TEST(PerformHttpRequest, AKeepAliveTimeOutParksForThatLongAndTheAgingPassClosesAfterTwoSecondsMore) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  // This clock is never moved. Releasing and acquiring again therefore leave the last use at the
  // same second, and used stays the right base for both passes below.
  std::atomic<int64_t> now{1000000};
  HttpClientPool pool(HttpPoolTiming{[&] { return now.load(); }, [](uint32_t) {}});
  struct Case {
    const char* path;
    uint16_t keep_alive;
  };
  for (const Case& c : {Case{"/keepalive/5", 5}, Case{"/ok", 60}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(GetUrl(fixture.Url(c.path), &pool).ok);
    // Taking the connection out is the only way here to look at it, so it has to be released again
    // before each aging pass. The port is passed apart from the host key.
    std::unique_ptr<HttpClientConnection> parked =
        pool.Acquire("http://127.0.0.1", static_cast<uint16_t>(fixture.port()), 0, nullptr, nullptr);
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->keep_alive(), c.keep_alive);
    const int64_t used = parked->last_use();
    pool.Release("http://127.0.0.1", std::move(parked));
    std::atomic<uint32_t> wait{kNothingToAge};
    // For a keep-alive of 5 and a last use of 1000000, the pass at 1000007 leaves the connection
    // open and the pass at 1000008 closes it.
    EXPECT_GT(ReapIdleHttpConnections(pool, used + c.keep_alive + 2, wait), 0u);
    parked = pool.Acquire("http://127.0.0.1", static_cast<uint16_t>(fixture.port()), 0, nullptr, nullptr);
    ASSERT_NE(parked, nullptr);
    EXPECT_TRUE(parked->IsOpen()) << "still within the slack";
    pool.Release("http://127.0.0.1", std::move(parked));
    (void)ReapIdleHttpConnections(pool, used + c.keep_alive + 3, wait);
    parked = pool.Acquire("http://127.0.0.1", static_cast<uint16_t>(fixture.port()), 0, nullptr, nullptr);
    ASSERT_NE(parked, nullptr);
    // The aging pass closes the socket but leaves the object in the pool, so Acquire still finds
    // it and its next user has to connect again.
    EXPECT_FALSE(parked->IsOpen()) << "closed, still parked";
  }
}

TEST(PerformHttpRequest, AParkedConnectionTheServerClosedIsConnectedAgain) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  // The server's close can be noticed in two places: by the aging pass, or by the request that
  // takes the connection. Both ways must end in a new connection without the caller seeing an
  // error.
  for (const bool aged : {false, true}) {
    SCOPED_TRACE(aged ? "closed by the aging pass first" : "found stale when acquired");
    HttpClientPool pool;
    const int before = fixture.Connections();
    ASSERT_TRUE(GetUrl(fixture.Url("/thenclose"), &pool).ok);
    ASSERT_EQ(pool.ParkedCount(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's close arrives
    if (aged) {
      std::atomic<uint32_t> wait{kNothingToAge};
      (void)ReapIdleHttpConnections(pool, pool.Now(), wait);
    }
    const PerformOutcome again = GetUrl(fixture.Url("/ok"), &pool);
    EXPECT_TRUE(again.ok) << again.body;
    // One connection for the first request and one for the second, as the closed one cannot carry
    // it. A single parked connection at the end shows that the stale one does not linger beside
    // the new one.
    EXPECT_EQ(fixture.Connections() - before, 2);
    EXPECT_EQ(pool.ParkedCount(), 1u);
  }
}

TEST(PerformHttpRequest, AFirstBadRequestResolvesAnewAndSendsOnceMore) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  struct Case {
    const char* path;
    uint16_t status;
    const char* body;
  };
  // /badfirst/x answers 400 once and then 200, so the resend rescues it. /bad answers 400 again,
  // and that second answer goes to the caller with its status and body.
  for (const Case& c : {Case{"/badfirst/x", 200, "second"}, Case{"/bad", 400, "bad"}}) {
    SCOPED_TRACE(c.path);
    HttpClientPool pool;
    test_support::CountingHostLookup lookup;
    const std::size_t before = fixture.Heads().size();
    const std::string url = fixture.Url(c.path, false, "localhost");
    HttpRequestParams params;
    params.url = url.c_str();
    // Only the name cache is set, not the connection pool. Without a cache two lookups would say
    // nothing; with one, the second lookup means that the cached address was given up before the
    // resend.
    params.name_cache = &pool;
    params.lookup = &lookup;
    params.expected_status = 200;
    const PerformOutcome outcome = PerformOnce(params);
    EXPECT_EQ(outcome.ok, c.status == 200);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(fixture.Heads().size() - before, 2u) << "one resend, never a third";
    EXPECT_EQ(lookup.starts.load(), 2) << "the name was dropped from the cache";
  }
}

TEST(PerformHttpRequest, AStalledAnswerOrHandshakeTimesOutWithinOneAndAHalfTimesTheTimeOut) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  // A listener nobody accepts on: the connect completes, the handshake
  // never does.
  sockaddr_in silent{};
  // Binding fills in the address, from which the URL below takes its port.
  const int listener = test_support::BindLoopbackSocket(silent);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(ntohs(silent.sin_port)) + "/";
  // The address and the TLS context are ready beforehand, so the deadline
  // goes to the stalled answer and handshake: on a busy machine the
  // resolver's own thread may take a good part of a second to start, and
  // reading the system's certificate store for a new context longer still.
  HttpClientPool pool;
  (void)pool.AddHostAddress("127.0.0.1", htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(GetUrl(fixture.Url("/ok"), &pool).ok);
  for (const std::string& url : {fixture.Url("/stall/5"), silent_url}) {
    SCOPED_TRACE(url);
    HttpRequestParams params;
    params.url = url.c_str();
    params.pool = &pool;
    params.name_cache = &pool;
    // The bounds below follow from this value: 1500 ms is one and a half times the time-out, and
    // 900 ms shows that the request really waited instead of failing early for another reason.
    params.timeout_ms = 1000;
    const auto start = std::chrono::steady_clock::now();
    const PerformOutcome outcome = PerformOnce(params);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, "Timeout reached on request to " + url);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_GE(took, std::chrono::milliseconds(900));
  }
  close(listener);
}

TEST(PerformHttpRequest, SendHttpRequestUsesTheProcessPoolWhenAsked) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const std::string url = fixture.Url("/ok");
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "not pooled");
    // Other tests in the process share this pool, so the check is on the change and not on an
    // absolute count.
    const std::size_t parked = ProcessHttpClientPool().ParkedCount();
    HttpClientMessage message(0, 0, nullptr);
    HttpRequestParams params;
    params.url = url.c_str();
    EXPECT_TRUE(SendHttpRequest(message, params, pooled, pooled));
    EXPECT_EQ(ProcessHttpClientPool().ParkedCount(), parked + (pooled ? 1 : 0));
  }
  // The process pool outlives this test, and the connection parked in it leads to a fixture that
  // stops when the test ends.
  ProcessHttpClientPool().Clear();
}

// The test CA as the system's trust store, for the lifetime of a test.
class TrustedTestCa {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  // The environment belongs to the process, so no other thread should be reading it while this
  // object is made or destroyed.
  explicit TrustedTestCa(const std::string& ca_file) {
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  // Puts back the old value, or removes the variable if there was none, so that later tests see
  // the environment they would have had. This also happens when an ASSERT leaves the test early.
  ~TrustedTestCa() {
    if (had_) {
      setenv("SSL_CERT_FILE", old_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  // A copy would restore the environment when it was destroyed, while the first object was still
  // meant to be in force.
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;

 private:
  std::string old_;
  // Kept apart from old_, because a variable set to an empty value has to be told from one that
  // was not set.
  bool had_ = false;
};

TEST(PerformHttpRequest, VerifiesTheServerAndSendsAClientCertificate) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  // This has to come before the first request, so that the test CA is in place when the client
  // loads its trusted certificates.
  TrustedTestCa trust(pki.CaFile());
  struct Case {
    const char* label;
    std::string leaf;    // the fixture's certificate
    bool client_ca;      // the fixture asks for a client certificate
    std::string client;  // the client's chain and key ("" none)
    std::string client_key;
    bool schemeless;
    const char* error;  // null: success
  };
  const Case cases[] = {
      {"a certificate of the test CA for the address", "ip", false, "", "", false, nullptr},
      {"no scheme goes over TLS", "ip", false, "", "", true, nullptr},
      {"self-signed", "self", false, "", "", false, "Unable to handshake with "},
      {"for another name", "a", false, "", "", false, "Unable to handshake with "},
      {"client certificate asked and given", "ip", true, pki.Certificate("b"), pki.Key("b"), false, nullptr},
      {"client certificate file missing", "ip", true, pki.Path("missing.pem"), pki.Key("b"), false,
       "Unable to stat public key file "},
      {"client key of another certificate", "ip", true, pki.Certificate("b"), pki.Key("a"), false,
       "Unable to read certificate "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test_support::HttpFixtureTls tls{pki.Certificate(c.leaf), pki.Key(c.leaf), c.client_ca ? pki.CaFile() : ""};
    HttpFixture fixture(&tls);
    REQUIRE_HTTP_FIXTURE(fixture);
    for (const bool pooled : {false, true}) {
      SCOPED_TRACE(pooled ? "through a pool" : "without a pool");
      HttpClientPool pool;
      std::string url = fixture.Url("/ok", true);
      if (c.schemeless) url = url.substr(8);
      HttpRequestParams params;
      params.url = url.c_str();
      params.timeout_ms = 10000;
      params.pool = pooled ? &pool : nullptr;
      // Null, not an empty path, says that there is no client certificate. The pointers lead into
      // the cases array, which outlives the request.
      params.certificate_file = c.client.empty() ? nullptr : c.client.c_str();
      params.key_file = c.client.empty() ? nullptr : c.client_key.c_str();
      const PerformOutcome outcome = PerformOnce(params);
      if (c.error == nullptr) {
        EXPECT_TRUE(outcome.ok) << outcome.body;
        EXPECT_EQ(outcome.body, "ok");
        continue;
      }
      EXPECT_FALSE(outcome.ok);
      std::string error = c.error;
      // Only the pool looks at the file before it reads it.
      if (!pooled && error == "Unable to stat public key file ") error = "Unable to read certificate ";
      std::string subject = url;
      if (error == "Unable to stat public key file ") subject = c.client;
      if (error == "Unable to read certificate ") subject = c.client + " or " + c.client_key;
      EXPECT_EQ(outcome.body, error + subject);
    }
  }
}

TEST(PerformHttpRequest, ARedirectFromHttpsToHttpFails) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  TrustedTestCa trust(pki.CaFile());
  HttpFixture plain;
  REQUIRE_HTTP_FIXTURE(plain);
  const test_support::HttpFixtureTls tls{pki.Certificate("ip"), pki.Key("ip"), ""};
  HttpFixture secure(&tls);
  REQUIRE_HTTP_FIXTURE(secure);
  // The TLS fixture's answer sends the client to the plain one. Its certificate is valid, so the
  // first request succeeds and the failure can only come from the redirect.
  const std::string url = secure.Url("/to?url=" + plain.Url("/ok"), true);
  const PerformOutcome outcome = GetUrl(url);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.body, "Refused redirect from https to http in " + url);
  // The plain fixture must not see even a connection: the redirect is refused before the client
  // contacts the target.
  EXPECT_EQ(plain.Connections(), 0);
}

}  // namespace
}  // namespace vantorel
