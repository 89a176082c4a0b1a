// The request parser fed raw bytes: whole blocks and the same bytes split at
// every offset must give the same queue, flags, keep-alive answer and final
// state; then the path rules, the interpreted headers, credentials and the
// actions request body.
#include "web/request/request_parser.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "foundation/encoding/base64.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using namespace std::string_literals;

// What a feed leaves behind, in a form that compares whole.
struct Outcome {
  uint8_t state = 0;
  // A value the table expects only where the parser gave no answer, so an untouched byte is not
  // mistaken for 0 or 1. The eight-letter method is such a row.
  uint8_t keep_alive = 0xEE;
  std::vector<std::string> requests;

  // Compares state, keep-alive answer and request texts together, so one check covers a whole
  // feed.
  bool operator==(const Outcome&) const = default;
};

// Writes a request as one line, with the flag bytes in decimal, so that a table row can spell it
// out. The slash before the path is added here: a decoded path a appears as /a and an empty one as
// a lone slash. Query, status and body appear only when present, as in "t1 e0 c0 /b?x=1". The body
// is read for content_length bytes, so it must have arrived in full.
std::string Describe(const HttpRequest& r) {
  std::string text = "m" + std::to_string(r.method_flags) + " p" + std::to_string(r.protocol_flags) + " t" +
                     std::to_string(r.target_flags) + " e" + std::to_string(r.endpoint_flags) + " c" +
                     std::to_string(r.client_flags) + " /" + NSquemot::ToUtf8(r.path);
  if (!r.raw_query.empty()) text += "?" + std::string(r.raw_query);
  if (r.status_override != 0) text += " s" + std::to_string(r.status_override);
  if (r.body) text += " body=" + std::string(r.body.get(), static_cast<std::size_t>(r.content_length));
  return text;
}

// Feeds the blocks the way the connection loop does, stopping where it
// would end the connection.
Outcome Feed(const RequestSite& site, const std::vector<std::string>& blocks, HttpRequestQueue* keep = nullptr,
             NSquemot::RequestContext* identity_in = nullptr) {
  // These locals stand in when the caller passes no queue or identity. A caller that wants to
  // inspect the records themselves passes its own queue, because the local one ends with this
  // function and only the texts survive.
  HttpRequestQueue local;
  HttpRequestQueue& queue = keep != nullptr ? *keep : local;
  NSquemot::RequestContext own(nullptr);
  NSquemot::RequestContext& identity = identity_in != nullptr ? *identity_in : own;
  // One object serves the whole loop: it carries the bytes of an unfinished head from one block to
  // the next. Creating it inside the loop would lose the first part of every split head.
  PendingInput pending;
  Outcome outcome;
  for (const std::string& block : blocks) {
    outcome.state = ParseRequest(site, block.data(), static_cast<int64_t>(block.size()), queue, nullptr, identity,
                                 nullptr, pending, outcome.keep_alive);
    // Only these two states stop the feed. After a state of 0 the next block is still handed over,
    // so for a row split behind a refused request the parser itself must ignore what follows and
    // answer the same again.
    if (outcome.state == kParseHeadTooLong || outcome.state == kParseMalformed) break;
  }
  for (const auto& request : queue) outcome.requests.push_back(Describe(*request));
  return outcome;
}

// An offset of 0 would give an empty first block, so the callers either start at 1 or treat 0 as
// the unsplit text.
std::vector<std::string> SplitAt(const std::string& bytes, std::size_t at) {
  return {bytes.substr(0, at), bytes.substr(at)};
}

// A request that has arrived whole carries the complete bit beside its method bit, so expected
// texts are built from both.
constexpr uint8_t kGet = kMethodGet | kMethodComplete;
constexpr uint8_t kPost = kMethodPost | kMethodComplete;

// One row: the bytes to feed, then the state and keep-alive answer left by the last block, then
// the queued requests in the form Describe writes. An empty list means that nothing may be queued.
struct RawCase {
  const char* label;
  std::string bytes;
  uint8_t state;
  uint8_t keep_alive;
  std::vector<std::string> requests;
};

// The extra text goes behind the Host line and must consist of whole lines with their own CR LF,
// because the last CR LF added here is the blank line that ends the head. Passing another Host
// line therefore yields a request with two.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
}

TEST(RequestParser, RawBytesWholeAndSplitAtEveryOffset) {
  RequestSite site;
  const std::string k = std::to_string(kProtocolHttp11);
  // These two include the close flag, and rows using them expect state 0 and no further request,
  // even where another one follows in the bytes.
  const std::string close400 = std::to_string(kProtocolHttp11 | kProtocolMalformed | kProtocolClose);
  const std::string close501 = std::to_string(kProtocolHttp11 | kProtocolNotImplemented | kProtocolClose);
  // Malformed but without the close flag: the end of such a request is known, so it is refused
  // alone. Rows using it expect 0x40 and, where a request follows, that request parsed normally.
  const std::string bad = std::to_string(kProtocolHttp11 | kProtocolMalformed);
  const std::string g = "m" + std::to_string(kGet);
  // A request line refused before its version was read: 400 or 501, then
  // the close.
  const std::string line400 = " p" + std::to_string(kProtocolMalformed | kProtocolClose) + " t0 e0 c0 /";
  const std::string line501 = "m1 p" + std::to_string(kProtocolNotImplemented | kProtocolClose) + " t0 e0 c0 /";
  // Rows often append another request to show where parsing resumes. After a close it must not
  // appear; after a kept connection it must. In the row of a GET with a body, the ten announced
  // bytes are exactly "GET /x HTT", which have to be skipped as body and not read as a request
  // line. The length 104857601 is 100 * 1024 * 1024 + 1. In the decoded-once row %2541 becomes %41
  // and stops there. Rows with a NUL use the s suffix, since a plain literal would end at that
  // byte.
  const RawCase cases[] = {
      {"pipelined",
       Get("/a") + Get("/b?x=1") + Get("/c") + "POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       0x40,
       1,
       {g + " p" + k + " t1 e0 c0 /a", g + " p" + k + " t1 e0 c0 /b?x=1", g + " p" + k + " t1 e0 c0 /c",
        "m" + std::to_string(kPost) + " p" + k + " t1 e0 c0 /d body=hello"}},
      {"TRACE",
       "TRACE / HTTP/1.1\r\nHost: h\r\n\r\n",
       0x40,
       1,
       {"m1 p" + std::to_string(kProtocolHttp11 | kProtocolNotImplemented) + " t1 e0 c0 /"}},
      {"CONNECT",
       "CONNECT x:1 HTTP/1.1\r\nHost: h\r\n\r\n",
       0x40,
       1,
       {"m1 p" + std::to_string(kProtocolHttp11 | kProtocolNotImplemented) + " t1 e0 c0 /:1"}},
      // Methods are matched whole and case-sensitively; an unknown one is
      // answered 501 and closes, an eight-letter one closes unanswered.
      {"GET-like token", "GETX /a HTTP/1.1\r\nHost: h\r\n\r\n" + Get("/n"), 0, 0, {line501}},
      {"lower-case get", "get /a HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, {line501}},
      {"one letter", "G / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, {line501}},
      {"PATCH", "PATCH /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab", 0, 0, {line501}},
      {"eight letters", "GETTINGS / HTTP/1.1\r\nHost: h\r\n\r\n", 4, 0xEE, {}},
      {"unknown method", "FETCH / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, {line501}},
      {"NUL in the method", "GE\0T / HTTP/1.1\r\nHost: h\r\n\r\n"s, 0, 0, {"m1" + line400}},
      // A head that begins with a double quote ends at its blank line like
      // any other, whether it starts a read or arrives behind a body.
      {"a double quote before the method", "\"GET / HTTP/1.1\r\nHost: h\r\n\r\n" + Get("/n"), 0, 0, {"m1" + line400}},
      {"a double quote behind a body",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab\"><x HTTP/1.1\r\nHost: h\r\n\r\n" + Get("/n"),
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + k + " t1 e0 c0 /p body=ab", "m1" + line400}},
      // Nothing behind it ends a head: the LF LF on the fourth byte must.
      {"double quotes before an LF LF", "\"\"\n\nGET /n HTTP/1.1\r\n", 0, 0, {"m1" + line400}},
      {"no version", "GET /\r\nHost: h\r\n\r\n", 0, 0, {g + line400}},
      {"over-long version", "GET / HTTP/" + std::string(4096, '1') + "\r\n\r\n", 0, 0, {g + line400}},
      {"another protocol", "GET / FOO/1.1\r\nHost: h\r\n\r\n", 0, 0, {g + line400}},
      {"lower-case protocol", "GET / http/1.1\r\nHost: h\r\n\r\n", 0, 0, {g + line400}},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n" + Get("/n"), 0, 0, {g + line400 + " s505"}},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", 0, 0, {g + line400 + " s505"}},
      {"a control byte in a header name",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nTransfer-Encoding\x0b: chunked\r\n\r\nab",
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + close400 + " t1 e0 c0 /p"}},
      {"a separator in a header name",
       Get("/a", "X(y): 1\r\n") + Get("/n"),
       0,
       0,
       {g + " p" + close400 + " t1 e0 c0 /a"}},
      {"an empty header name", Get("/a", ": 1\r\n") + Get("/n"), 0, 0, {g + " p" + close400 + " t1 e0 c0 /a"}},
      {"an over-long header name",
       Get("/a", std::string(4095, 'x') + ": 1\r\n") + Get("/n"),
       0,
       0,
       {g + " p" + close400 + " t1 e0 c0 /a s431"}},
      {"obs-fold",
       "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n" + Get("/next"),
       0,
       0,
       {g + " " + "p" + close400 + " t1 e0 c0 /"}},
      {"white space before colon",
       "GET / HTTP/1.1\r\nHost : h\r\n\r\n" + Get("/next"),
       0,
       0,
       {g + " p" + close400 + " t0 e0 c0 /"}},
      {"NUL in a header",
       "GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s + Get("/n"),
       0,
       0,
       {g + " p" + close400 + " t1 e0 c0 /"}},
      {"bare CR ending the request line",
       "GET /a HTTP/1.1\rHost: h\r\n\r\n" + Get("/n"),
       0,
       0,
       {g + " p" + close400 + " t1 e0 c0 /a"}},
      {"bare CR in a header",
       "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n" + Get("/n"),
       0,
       0,
       {g + " p" + close400 + " t1 e0 c0 /"}},
      {"differing lengths",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + close400 + " t1 e0 c0 /p"}},
      {"length not all digits",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\na",
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + close400 + " t1 e0 c0 /p"}},
      {"empty length",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n",
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + close400 + " t1 e0 c0 /p"}},
      {"same length twice",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
       0x40,
       1,
       {"m" + std::to_string(kPost) + " p" + k + " t1 e0 c0 /p body=ab"}},
      // Header names are matched whole: a longer name frames nothing.
      {"a name that only begins like Content-Length",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Lengthy: 2\r\n\r\n" + Get("/n"),
       0x40,
       1,
       {"m" + std::to_string(kPost) + " p" + std::to_string(kProtocolHttp11 | kProtocolNotImplemented) + " t1 e0 c0 /p",
        g + " p" + k + " t1 e0 c0 /n"}},
      {"length over the limit",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 104857601\r\n\r\nabc" + Get("/n"),
       0,
       0,
       {"m" + std::to_string(kPost) + " p" + close400 + " t1 e0 c0 /p s413"}},
      {"chunked POST",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + Get("/n"),
       0,
       0,
       {"m" + std::to_string(kPost) + " p" +
        std::to_string(kProtocolHttp11 | kProtocolNotImplemented | kProtocolClose | kProtocolChunked) +
        " t1 e0 c0 /p"}},
      {"chunked POST with a length",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       0,
       0,
       {"m" + std::to_string(kPost) + " p" +
        std::to_string(kProtocolHttp11 | kProtocolNotImplemented | kProtocolClose | kProtocolChunked) +
        " t1 e0 c0 /p"}},
      {"Transfer-Encoding on GET",
       Get("/a", "Transfer-Encoding: gzip\r\n") + Get("/n"),
       0,
       0,
       {g + " p" + close501 + " t1 e0 c0 /a"}},
      {"GET with a body",
       Get("/a", "Content-Length: 10\r\n") + "GET /x HTT" + Get("/b"),
       0x40,
       1,
       {g + " p" + k + " t1 e0 c0 /a", g + " p" + k + " t1 e0 c0 /b"}},
      {"two Host lines",
       Get("/a", "Host: other\r\n") + Get("/b"),
       0x40,
       1,
       {g + " p" + bad + " t1 e0 c0 /a", g + " p" + k + " t1 e0 c0 /b"}},
      {"HTTP/1.1 without Host",
       "GET /a HTTP/1.1\r\n\r\n" + Get("/b"),
       0x40,
       1,
       {g + " p" + bad + " t0 e0 c0 /a", g + " p" + k + " t1 e0 c0 /b"}},
      {"control byte in the target",
       Get("/a\x01z") + Get("/b"),
       0x40,
       1,
       {g + " p" + bad + " t1 e0 c0 /", g + " p" + k + " t1 e0 c0 /b"}},
      {"dot segments", Get("/a/./b/../c"), 0x40, 1, {g + " p" + k + " t1 e0 c0 /a/c"}},
      {"climbing above the root", Get("/../x"), 0x40, 1, {g + " p" + bad + " t1 e0 c0 /"}},
      {"climbing with backslashes", Get("/a/..\\..\\x"), 0x40, 1, {g + " p" + bad + " t1 e0 c0 /"}},
      {"encoded slash", Get("/a%2Fb"), 0x40, 1, {g + " p" + bad + " t1 e0 c0 /"}},
      {"not UTF-8", Get("/a%C3"), 0x40, 1, {g + " p" + bad + " t1 e0 c0 /"}},
      {"plus stays in a path", Get("/a+b%2B"), 0x40, 1, {g + " p" + k + " t1 e0 c0 /a+b+"}},
      {"decoded once", Get("/m%C3%ADsto%20a%2541"), 0x40, 1, {g + " p" + k + " t1 e0 c0 /m\xC3\xADsto a%41"}},
      {"POST without a body",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\nPOST /q HTTP/1.1\r\nHost: h\r\n\r\n",
       0x40,
       1,
       {"m" + std::to_string(kPost) + " p" + std::to_string(kProtocolHttp11 | kProtocolNotImplemented) + " t1 e0 c0 /p",
        "m" + std::to_string(kPost) + " p" + std::to_string(kProtocolHttp11 | kProtocolNotImplemented) +
            " t1 e0 c0 /q"}},
      {"POST to the token endpoint without a body",
       "POST /auth/token HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       0x40,
       1,
       {"m" + std::to_string(kPost) + " p" + k + " t1 e" + std::to_string(kEndpointOauthToken) + " c0 /auth/token"}},
      {"HTTP/1.0 asking to keep",
       "GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       0x40,
       1,
       {g + " p0 t0 e0 c0 /a"}},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", 0, 0, {g + " p0 t0 e0 c0 /a"}},
      {"HTTP/1.1 closing",
       Get("/a", "Connection: close\r\n"),
       0,
       0,
       {g + " p" + std::to_string(kProtocolHttp11 | kProtocolClose) + " t1 e0 c0 /a"}},
      {"LF line ends", "GET /a HTTP/1.1\nHost: h\nX: y\n\n", 0x40, 1, {g + " p" + k + " t1 e0 c0 /a"}},
      {"absolute form", Get("http://example.org/a/b?q"), 0x40, 1, {g + " p" + k + " t1 e0 c0 /a/b?q"}},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome expected{c.state, c.keep_alive, c.requests};
    // The unsplit result is checked against the row first, and then serves as the measure for the
    // splits.
    const Outcome whole = Feed(site, {c.bytes});
    EXPECT_EQ(whole, expected) << whole.requests.size() << (whole.requests.empty() ? "" : " " + whole.requests[0]);
    // Covers each cut that leaves both blocks non-empty, so a row costs one feed per byte. The
    // over-long version has 11 + 4096 + 4 = 4111 bytes and thus 4110 splits; much longer rows
    // would slow the test noticeably.
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      const Outcome split = Feed(site, SplitAt(c.bytes, at));
      // Stops at the first differing offset, as neighbouring offsets would mostly repeat the same
      // failure.
      ASSERT_EQ(split, whole) << "split at " << at;
    }
  }
}

TEST(RequestParser, BodiesAndHeadsOverSeveralReads) {
  RequestSite site;
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  uint8_t keep = 0;
  // Calls the parser with the same queue, identity, pending input and keep-alive byte, as
  // successive reads of one connection would. The steps below depend on each other and cannot be
  // reordered.
  const auto feed = [&](const std::string& bytes) {
    return ParseRequest(site, bytes.data(), static_cast<int64_t>(bytes.size()), queue, nullptr, identity, nullptr,
                        pending, keep);
  };
  // Two of the six body bytes are here. The request waits for the rest, and the next calls must
  // add to it rather than start another.
  EXPECT_EQ(feed("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab"), kParseMore);
  // The probe passes no data, only this special size. While the sole request still lacks part of
  // its body, the answer is that nothing is complete, and the bytes received so far must survive
  // the question.
  EXPECT_EQ(ParseRequest(site, nullptr, kParseTimeoutProbe, queue, nullptr, identity, nullptr, pending, keep),
            kParseNothingComplete);
  EXPECT_EQ(feed("cd"), kParseMore);
  // One read ends a body and begins the next head: the first two bytes complete abcdef and the
  // rest is kept as pending. The unfinished head is not queued, hence the count of 1.
  EXPECT_EQ(feed("efGET /n HTTP/1.1\r\nHo"), kParseMore);
  ASSERT_EQ(queue.Count(), 1u);
  EXPECT_STREQ(queue.Front()->body.get(), "abcdef");
  // The same probe now answers differently, because a complete request is in the queue while the
  // next head is still arriving.
  EXPECT_EQ(ParseRequest(site, nullptr, kParseTimeoutProbe, queue, nullptr, identity, nullptr, pending, keep),
            kParseMore);
  // Cuts inside the blank line: the final LF alone has to be recognised as the end of the head,
  // which works only if the earlier CR is remembered.
  EXPECT_EQ(feed("st: h\r\n\r"), kParseMore);
  EXPECT_EQ(feed("\n"), kParseKeepAlive);
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_EQ(NSquemot::ToUtf8(queue.Back()->path), "n");
}

// An announced length reserves nothing: the body buffer follows what has
// arrived (a head alone of the largest length stays small), and the body
// put together from uneven pieces is exact.
TEST(RequestParser, BodyBufferGrowsWithWhatArrives) {
  // The first row announces the largest length but sends only 40101 bytes, so it ends unfinished.
  // The pieces of the second add up to exactly 1000000, and those of the third to 5.
  RequestSite site;
  const struct {
    int64_t length;
    std::vector<int64_t> pieces;
  } cases[] = {
      {static_cast<int64_t>(kRequestBodyLimit), {0, 1, 100, 40000}},
      {1000000, {10, 1, 16384, 300000, 683605}},
      {5, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    HttpRequestQueue queue;
    NSquemot::RequestContext identity(nullptr);
    PendingInput pending;
    uint8_t keep = 0;
    const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
    std::string sent;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // Each piece is filled with its own letter, a, b, c and so on, so bytes stored at the wrong
      // place or lost at a growth step change the final text.
      std::string piece(static_cast<std::size_t>(c.pieces[i]), static_cast<char>('a' + i));
      sent += piece;
      // The head is added only after the body bytes went into sent, which must hold the body
      // alone. A first piece of size 0 sends just the head.
      if (i == 0) piece.insert(0, head);
      const uint8_t state = ParseRequest(site, piece.data(), static_cast<int64_t>(piece.size()), queue, nullptr,
                                         identity, nullptr, pending, keep);
      ASSERT_EQ(queue.Count(), 1u);
      const HttpRequest& r = *queue.Front();
      EXPECT_EQ(r.body_received, static_cast<int64_t>(sent.size()));
      // The bound follows the bytes received, not those announced. With 101 received, 16384 is
      // allowed; with 40101 it is 2 * 40101 + 1 = 80203, far below the announced length.
      EXPECT_LE(r.body_capacity, std::max<int64_t>(16384, 2 * r.body_received + 1)) << i;
      EXPECT_EQ(state, r.body_received == c.length ? kParseKeepAlive : kParseMore) << i;
    }
    // Skips the row that never finishes, whose buffer is much shorter than its announced length
    // and must not be read that far.
    if (static_cast<int64_t>(sent.size()) == c.length) {
      EXPECT_EQ(std::string(queue.Front()->body.get(), static_cast<std::size_t>(c.length)), sent);
      // The byte behind the body has to exist and be zero, so that the body can be read as a C
      // string; the buffer therefore needs one byte more than the length.
      EXPECT_EQ(queue.Front()->body[static_cast<std::size_t>(c.length)], '\0');
    }
  }
}

// The first hundred cookies are read, the first of a repeated name counts,
// and the rest are only counted, however many a header carries.
TEST(RequestParser, CookiesAreReadUpToTheirCap) {
  // Builds numbered cookies with distinct names: from 0 with a count of 3 it gives "c0=v; c1=v;
  // c2=v". Distinct names matter, because a repeated one would not add to the number read.
  const auto cookies = [](int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += (text.empty() ? "" : "; ") + ("c" + std::to_string(i)) + "=v";
    return text;
  };
  // A repeated name counts neither as read nor as ignored: the first row has four cookies but
  // expects 3 and 0. In the third, 90 + 60 + 1 = 151 cookies leave 51 ignored, and rauth is among
  // them, so no login token is found. In the last, rauth comes first and is kept, while 3001 - 100
  // = 2901 are ignored. That head is about 25900 bytes, so a much larger count would run into the
  // head limit instead.
  const struct {
    const char* name;
    std::string headers;
    std::size_t read;
    uint32_t ignored;
    std::string login_token;
  } cases[] = {
      {"a few, one repeated", "Cookie: a=1; rauth=T; a=2; b=\r\n", 3, 0, "T"},
      {"the cap exactly", "Cookie: " + cookies(0, 100) + "\r\n", 100, 0, ""},
      {"beyond the cap, over two headers",
       "Cookie: " + cookies(0, 90) + "\r\nCookie: " + cookies(90, 60) + "; rauth=X\r\n", 100, 51, ""},
      {"thousands", "Cookie: rauth=Y; " + cookies(0, 3000) + "\r\n", 100, 2901, "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestQueue queue;
    const Outcome outcome = Feed(RequestSite(), {Get("/a", c.headers)}, &queue);
    ASSERT_EQ(outcome.state, kParseKeepAlive);
    const HttpRequest& request = *queue.Front();
    EXPECT_EQ(request.request_cookies.size(), c.read);
    EXPECT_EQ(request.cookies_ignored, c.ignored);
    EXPECT_EQ(request.login_token, c.login_token);
    // The condition picks the first row only, where the value of a must be the earlier 1 and not
    // 2. The other rows either reach the cap or ignore cookies.
    if (c.read > 1 && c.ignored == 0 && c.read < 100) EXPECT_EQ(request.request_cookies[0].second, "1");
  }
}

// One limit for every head, however it was split into reads.
TEST(RequestParser, OneHeadLimitWholeOrInPieces) {
  RequestSite site;
  // A small limit keeps the loop short and makes the edge exact: a head of 100 bytes passes and
  // one of 101 is refused.
  site.limits.head = 100;
  // Get("/") is 27 bytes, so 73 letters fill the head to 100, and the next line uses 74 for 101.
  // The size counted includes the closing blank line.
  const std::string fits = Get("/" + std::string(100 - Get("/").size(), 'a'));
  const std::string over = Get("/" + std::string(101 - Get("/").size(), 'a'));
  ASSERT_EQ(fits.size(), 100u);
  // Offset 0 stands for the unsplit head. The limit has to apply to the sum of the reads, since a
  // split leaves both blocks of the longer head at or below 100 bytes on their own.
  for (std::size_t at = 0; at < fits.size(); ++at) {
    const auto blocks = at == 0 ? std::vector<std::string>{fits} : SplitAt(fits, at);
    EXPECT_EQ(Feed(site, blocks).state, kParseKeepAlive) << at;
    const auto over_blocks = at == 0 ? std::vector<std::string>{over} : SplitAt(over, at);
    EXPECT_EQ(Feed(site, over_blocks).state, kParseHeadTooLong) << at;
  }
  EXPECT_EQ(kRequestHeadLimit, 32768u);
}

// The flag fields hold only what the target itself causes; the HTTP/1.1 and Host flags, shared by
// the rows, are masked out before comparing.
struct PathCase {
  std::string method;
  std::string target;
  uint8_t protocol;
  uint8_t target_flags;
  uint8_t endpoint;
  uint8_t client;
  std::u16string path;
  std::u16string role_folder;
};

// A zone in front: the first segment "zone/" when the path begins with it.
class PrefixZone final : public SecurityZoneFinder {
 public:
  // Compares the decoded path, case-sensitively, and records the prefix length of 5 without
  // cutting the path. The classification then has to look behind that prefix: zone/logon is still
  // a login path.
  bool FindSecurityZone(HttpRequest& request) const override {
    if (!request.path.starts_with(u"zone/")) return false;
    request.zone_prefix_length = 5;
    request.target_flags |= kTargetZoneUser;
    request.zone_id = 9;
    return true;
  }
};

TEST(RequestParser, PathClassificationOneRowPerRule) {
  // The rows come in near pairs that mark the edges of a rule. The files/ prefix is removed from
  // the path only when something follows it. A role folder is R with seven digits or a name in
  // brackets, and needs a further segment: R0000012 is replaced by [OROLES] and kept as 0000012,
  // while R12 stays as it is. The script page ending needs a name before it, so .vnp alone does
  // not count.
  const PathCase cases[] = {
      {"POST", "/solve", kProtocolActionsRequest, 0, 0, 0, u"solve", u""},
      {"GET", "/solve", 0, 0, 0, 0, u"solve", u""},
      {"GET", "/serverinfo", 0, 0, 0, kClientServerInfo, u"serverinfo", u""},
      {"GET", "/request", 0, kTargetRegister, 0, 0, u"request", u""},
      {"GET", "/soap/service/x", 0, 0, 0, 0, u"soap/service/x", u""},
      {"GET", "/api/table/t", 0, 0, 0, 0, u"api/table/t", u""},
      {"GET", "/api/customers", kProtocolMalformed, 0, 0, 0, u"api/customers", u""},
      {"GET", "/logon", 0, 0, 1 << kEndpointLoginKindShift, 0, u"logon", u""},
      // One profile segment behind the login path: the outside login's callback.
      {"GET", "/logon/google", 0, 0, 3 << kEndpointLoginKindShift, 0, u"logon/google", u""},
      {"GET", "/logon/", 0, 0, 0, 0, u"logon/", u""},
      {"GET", "/logon/a/b", 0, 0, 0, 0, u"logon/a/b", u""},
      {"GET", "/logonx", 0, 0, 0, 0, u"logonx", u""},
      {"GET", "/logout", 0, 0, (1 << kEndpointLoginKindShift) | kEndpointLogout, 0, u"logout", u""},
      {"GET", "/login", 0, 0, 1 << kEndpointLoginKindShift, 0, u"login", u""},
      {"GET", "/login/form", 0, 0, 2 << kEndpointLoginKindShift, 0, u"login/form", u""},
      {"GET", "/login/oauth", 0, 0, 3 << kEndpointLoginKindShift, 0, u"login/oauth", u""},
      {"GET", "/auth", 0, 0, kEndpointOauthToken, 0, u"auth", u""},
      {"GET", "/auth/authorize", 0, 0, kEndpointOauthAuthorize, 0, u"auth/authorize", u""},
      {"GET", "/auth/x", 0, 0, kEndpointOauthToken, 0, u"auth/x", u""},
      {"GET", "/authors", 0, 0, 0, 0, u"authors", u""},
      {"GET", "/files/a/b.pdf", 0, kTargetOutFile, 0, 0, u"a/b.pdf", u""},
      {"GET", "/FILES/a.vnp", 0, kTargetOutFile | kTargetScriptPage, 0, 0, u"a.vnp", u""},
      {"GET", "/files/", 0, 0, 0, 0, u"files/", u""},
      {"GET", "/roles/R0000012/page.vnp", 0, kTargetRoles | kTargetScriptPage, 0, 0, u"roles/[OROLES]/page.vnp",
       u"0000012"},
      {"GET", "/Roles/[abc]/x", 0, kTargetRoles, 0, 0, u"Roles/[OROLES]/x", u"abc"},
      {"GET", "/roles/R12/page.vnp", 0, kTargetScriptPage, 0, 0, u"roles/R12/page.vnp", u""},
      {"GET", "/roles/R0000012", 0, 0, 0, 0, u"roles/R0000012", u""},
      {"GET", "/x.VNP", 0, kTargetScriptPage, 0, 0, u"x.VNP", u""},
      {"GET", "/.vnp", 0, 0, 0, 0, u".vnp", u""},
      {"GET", "/zone/logon", 0, kTargetZoneUser, 1 << kEndpointLoginKindShift, 0, u"zone/logon", u""},
      {"GET", "/zone/files/a", 0, kTargetZoneUser | kTargetOutFile, 0, 0, u"a", u""},
      {"GET", "/zone/roles/r1234567/a", 0, kTargetZoneUser | kTargetRoles, 0, 0, u"zone/roles/[OROLES]/a", u"1234567"},
  };
  PrefixZone zones;
  RequestSite site;
  site.zones = &zones;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.target);
    // The POST row gets a one-byte body, because a POST without one would add the not-implemented
    // flag and blur the comparison.
    const std::string body = c.method == "POST" ? "Content-Length: 1\r\n\r\nx" : "\r\n";
    const std::string bytes = c.method + " " + c.target + " HTTP/1.1\r\nHost: h\r\n" + body;
    HttpRequestQueue queue;
    Feed(site, {bytes}, &queue);
    ASSERT_EQ(queue.Count(), 1u);
    const HttpRequest& r = *queue.Front();
    EXPECT_EQ(r.protocol_flags & ~(kProtocolHttp11), c.protocol);
    EXPECT_EQ(r.target_flags & ~kTargetHost, c.target_flags);
    EXPECT_EQ(r.endpoint_flags, c.endpoint);
    EXPECT_EQ(r.client_flags, c.client);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.role_folder, c.role_folder);
    // The raw path is the target as sent, less its slash, even where the decoded path lost a
    // prefix or had its role folder replaced.
    EXPECT_EQ(r.raw_path, c.target.substr(1));
  }
}

// Feeds one request whose Host line is already written and hands back the queue that owns it. The
// block is a temporary that is gone on return, so the records checked by callers must not depend
// on it. Credentials land in the caller's identity.
HttpRequestQueue Parse(const RequestSite& site, const std::string& headers, NSquemot::RequestContext& identity,
                       const std::string& request_line = "GET /a HTTP/1.1") {
  HttpRequestQueue queue;
  Feed(site, {request_line + "\r\nHost: h\r\n" + headers + "\r\n"}, &queue, &identity);
  return queue;
}

TEST(RequestParser, InterpretedHeadersWithValuesUnderTheirMinimum) {
  RequestSite site;
  // One identity can serve these rows because none of them carries an Authorization header or a
  // login in the query.
  NSquemot::RequestContext identity(nullptr);
  struct Case {
    std::string headers;
    std::function<void(const HttpRequest&)> check;
  };
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  // The check functions pin down less obvious results. Accept-Encoding gives 1 for gzip with
  // deflate, 4 once br is offered, and 0 for gzip alone; the MSIE 7 and Trident agents get 2 for
  // deflate. For text/plain the text behind the semicolon is stored as the boundary, space
  // included. A date without weekday and zone reads as 0. The range -50 is stored as a negative
  // first value, and 200- gets kRangeToEnd. Header() finds the first of two equal names, while
  // OtherHeaders lists both.
  const Case cases[] = {
      {"Content-Type: Multipart/Form-Data; boundary= AbC \r\n",
       [](const HttpRequest& r) {
         EXPECT_EQ(r.content_type, "multipart/form-data");
         EXPECT_EQ(r.boundary, "AbC");
       }},
      {"Content-Type: text/plain; charset=x\r\n", [](const HttpRequest& r) { EXPECT_EQ(r.boundary, " charset=x"); }},
      {"Content-Type: multipart/form-data\r\n",
       [](const HttpRequest& r) { EXPECT_NE(r.protocol_flags & kProtocolMalformed, 0); }},
      {"Expect: 100-Continue\r\n",
       [](const HttpRequest& r) { EXPECT_NE(r.protocol_flags & kProtocolExpectContinue, 0); }},
      {"Expect: 100-continu\r\n",
       [](const HttpRequest& r) { EXPECT_EQ(r.protocol_flags & kProtocolExpectContinue, 0); }},
      {"Accept-Encoding: gzip, deflate\r\n", [](const HttpRequest& r) { EXPECT_EQ(r.accepted_coding, 1); }},
      {"Accept-Encoding: gzip, br\r\n", [](const HttpRequest& r) { EXPECT_EQ(r.accepted_coding, 4); }},
      {"Accept-Encoding: gzip\r\n", [](const HttpRequest& r) { EXPECT_EQ(r.accepted_coding, 0); }},
      {"User-Agent: Mozilla (MSIE 7.0)\r\nAccept-Encoding: deflate\r\n",
       [](const HttpRequest& r) {
         EXPECT_EQ(r.accepted_coding, 2);
         EXPECT_EQ(r.client_flags, kClientMsie7);
       }},
      {"Accept-Encoding: deflate\r\nUser-Agent: x Trident/7.0\r\n",
       [](const HttpRequest& r) { EXPECT_EQ(r.accepted_coding, 2); }},
      {"If-Modified-Since: " + date + "\r\nIf-Unmodified-Since: " + date + "\r\nIf-Range: " + date + "\r\n",
       [](const HttpRequest& r) {
         EXPECT_EQ(r.if_modified_since, 784111777);
         EXPECT_EQ(r.if_unmodified_since, 784111777);
         EXPECT_EQ(r.if_range, 784111777);
       }},
      {"If-Modified-Since: 06 Nov 1994 08:49:37\r\n", [](const HttpRequest& r) { EXPECT_EQ(r.if_modified_since, 0); }},
      {"Range: bytes=0-99, 200-,-50\r\n",
       [](const HttpRequest& r) {
         ASSERT_EQ(r.ranges.size(), 3u);
         EXPECT_EQ(r.ranges[0], std::make_pair(int64_t{0}, int64_t{99}));
         EXPECT_EQ(r.ranges[1], std::make_pair(int64_t{200}, kRangeToEnd));
         EXPECT_EQ(r.ranges[2].first, -50);
       }},
      {"Range: items=0-1\r\n", [](const HttpRequest& r) { EXPECT_TRUE(r.ranges.empty()); }},
      {"Cookie: rauth=tok; csession=1f\r\nCookie: rauth=late; x\r\n",
       [](const HttpRequest& r) {
         EXPECT_EQ(r.request_cookies.size(), 2u);
         EXPECT_EQ(r.LoginToken(), "tok");
       }},
      {"Cookie: big=" + std::string(6000, 'v') + "; last=1\r\n",
       [](const HttpRequest& r) {
         ASSERT_EQ(r.request_cookies.size(), 2u);
         EXPECT_EQ(r.request_cookies[0].second.size(), 6000u);
         EXPECT_EQ(r.request_cookies[1].second, "1");
       }},
      {"X-Custom:  a b \r\nX-Custom: c\r\nReferer: r\r\n",
       [](const HttpRequest& r) {
         EXPECT_STREQ(r.Header("x-custom"), "a b");
         EXPECT_EQ(r.OtherHeaders(), (std::vector<std::string_view>{"X-Custom", "X-Custom"}));
       }},
  };
  for (const Case& c : cases) {
    // Cuts the label, since one row has a cookie value of 6000 characters.
    SCOPED_TRACE(c.headers.substr(0, 60));
    const HttpRequestQueue queue = Parse(site, c.headers, identity);
    ASSERT_EQ(queue.Count(), 1u);
    c.check(*queue.Front());
  }
}

std::string Base64(const std::string& text) {
  // The output is sized by the length function first, with the same options as the encoding call,
  // because the encoder writes into storage it is given.
  std::string out(
      static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(text.size()), false, 0, 0)), '\0');
  NSquemot::Base64Encode(text.data(), static_cast<int64_t>(text.size()), out.data(), static_cast<int64_t>(out.size()),
                         false, 0);
  return out;
}

std::u16string LoginName(const NSquemot::RequestContext& identity) {
  // A missing name gets a marker of its own, so that it is not confused with an empty one and the
  // null pointer is never read.
  return identity.login_name ? std::u16string(identity.login_name.get()) : u"(none)";
}

TEST(RequestParser, CredentialsUnderTheirAuthenticationWords) {
  struct Case {
    const char* label;
    uint8_t authentication;
    std::string authorization;
    std::u16string login;
    std::u16string password;
    std::string token;
  };
  // A scheme is accepted only when the site's setting includes its word: the same bearer header
  // gives a token under one setting and nothing under the other. Scheme names match without regard
  // to case, and the login name is lowered, from Pepa to pepa, while the password keeps its text
  // and is widened from UTF-8. Basic text without a colon is a name with an empty password;
  // undecodable text gives neither. With 0xFF every bit is set, so Digest is refused for its
  // scheme alone.
  const Case cases[] = {
      {"basic", kAuthenticationHeader, "BASIC " + Base64("Pepa:t\xC4\x9Bsto"), u"pepa", u"t\u011Bsto", ""},
      {"basic without the word", kAuthenticationOauth, "Basic " + Base64("pepa:x"), u"(none)", u"", ""},
      {"basic without a password", kAuthenticationHeader, "Basic " + Base64("pepa"), u"pepa", u"", ""},
      {"bad base64", kAuthenticationHeader, "Basic !!!!", u"(none)", u"", ""},
      {"bearer", kAuthenticationOauth, "Bearer abc.def", u"(none)", u"", "abc.def"},
      {"bearer without the word", kAuthenticationHeader, "Bearer abc.def", u"(none)", u"", ""},
      {"other scheme", 0xFF, "Digest x=1", u"(none)", u"", ""},
      {"no credential", 0xFF, "Bearer ", u"(none)", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RequestSite site;
    site.authentication = c.authentication;
    NSquemot::RequestContext identity(nullptr);
    Parse(site, "Authorization: " + c.authorization + "\r\n", identity);
    EXPECT_EQ(LoginName(identity), c.login);
    EXPECT_EQ(identity.password_or_token.Password(), c.password);
    EXPECT_EQ(identity.password_or_token.Token(), c.token);
  }
  // An identity already looked up keeps what it has; the header is "other".
  RequestSite site;
  NSquemot::RequestContext identity(nullptr);
  // Set before the parse, so that the bearer token, which would otherwise be a candidate, has to
  // be left alone.
  identity.flags |= NSquemot::kContextAuthenticationTried;
  const HttpRequestQueue queue = Parse(site, "Authorization: Bearer t\r\n", identity);
  EXPECT_TRUE(identity.password_or_token.IsNull());
  EXPECT_EQ(queue.Front()->OtherHeaders(), std::vector<std::string_view>{"Authorization"});
}

// The site view takes the settings' prefixes and words, and splits
// allow_cors at commas and white space.
TEST(RequestParser, SiteFromSettings) {
  // Declared before the settings, which receive its address, so that it is destroyed after them.
  test_support::CapturedLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  settings.requestprefix = u"do";
  settings.outfileprefix = u"out/";
  settings.authentication = kAuthenticationXml;
  settings.default_auth = 2;
  // Mixes comma with tab and a double space, so runs of separators must not produce empty origins.
  // The star is not kept as an origin; it only sets cors_any.
  settings.allow_cors = "https://a.test,\thttps://b.test  *";
  const RequestSite site = RequestSiteFromSettings(settings);
  EXPECT_EQ(site.requestprefix, u"do");
  EXPECT_EQ(site.outfileprefix, u"out/");
  // This prefix is not assigned above, so it is compared with whatever the settings hold by
  // default.
  EXPECT_EQ(site.soapprefix, *settings.soapprefix);
  EXPECT_EQ(site.authentication, kAuthenticationXml);
  EXPECT_EQ(site.default_auth, 2);
  EXPECT_EQ(site.cors_origins, (std::vector<std::string>{"https://a.test", "https://b.test"}));
  EXPECT_TRUE(site.cors_any);
  EXPECT_TRUE(site.keep_alive);
  EXPECT_EQ(site.limits.body, kRequestBodyLimit);
}

TEST(RequestParser, CorsOriginsMatchExactly) {
  struct Case {
    std::string allow;
    std::string origin;
    bool allowed;
  };
  // An origin must equal a listed one over its full length, apart from letter case; a listed text
  // that is longer or shorter does not match. The star admits a real origin, but the literal null
  // is refused under the star and even when it is listed itself.
  const Case cases[] = {
      {"https://a.example, https://b.example", "https://b.example", true},
      {"https://a.example,https://b.example", "HTTPS://A.EXAMPLE", true},
      {"https://a.example.evil https://b.example", "https://a.example", false},
      {"https://a.example", "https://a.exam", false},
      {"https://a.example", "https://a.example.evil", false},
      {"*", "https://any.example", true},
      {"*", "null", false},
      {"null", "null", false},
      {"", "https://a.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow + " / " + c.origin);
    RequestSite site;
    SetCorsOrigins(site, c.allow);
    NSquemot::RequestContext identity(nullptr);
    const HttpRequestQueue queue = Parse(site, "Origin: " + c.origin + "\r\n", identity);
    EXPECT_EQ((queue.Front()->client_flags & kClientCors) != 0, c.allowed);
  }
}

TEST(RequestParser, QueryLoginIsTakenAndCutFromBothQueries) {
  RequestSite site;
  struct Case {
    std::string query;
    std::u16string login;
    std::string rest;
  };
  // The login is taken only when the AUTH, uid and pwd parameters are there together. They are
  // then cut so that one separator remains between the neighbours, giving a=1&b=2, and nothing
  // remains when they were the whole query. A name that merely ends in AUTH, or a missing pwd,
  // leaves the query untouched.
  const Case cases[] = {
      {"a=1&AUTH=GET&uid=pepa&pwd=tajne&b=2", u"pepa", "a=1&b=2"},
      {"uid=pepa&pwd=tajne&AUTH=GET", u"pepa", ""},
      {"xAUTH=GET&uid=pepa&pwd=tajne", u"(none)", "xAUTH=GET&uid=pepa&pwd=tajne"},
      {"AUTH=GET&uid=pepa", u"(none)", "AUTH=GET&uid=pepa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    NSquemot::RequestContext identity(nullptr);
    const HttpRequestQueue queue = Parse(site, "", identity, "GET /a?" + c.query + " HTTP/1.1");
    const HttpRequest& r = *queue.Front();
    EXPECT_EQ(LoginName(identity), c.login);
    // The raw and the wide query are checked separately, as cutting only one would leave the
    // password readable in the other.
    EXPECT_EQ(r.raw_query, c.rest);
    EXPECT_EQ(NSquemot::ToUtf8(r.query), c.rest);
    if (c.login != u"(none)") {
      EXPECT_EQ(identity.password_or_token.Password(), u"tajne");
    }
  }
}

TEST(RequestParser, SignedTargetsHashWhatIsLeft) {
  RequestSite site;
  // Sixty-four base64 characters with one padding sign decode to 64 / 4 * 3 - 1 = 47 bytes, the
  // length expected below.
  const std::string signature = std::string(60, 'A') + "AAA=";
  struct Case {
    std::string target;
    std::string hashed;
    bool signed_target;
  };
  // The signature is cut out before hashing, together with its separator: the ~ at the end of the
  // first target, the & behind the parameter in the second. The third is one character short, so
  // it is not taken as a signature and no hash is expected.
  const Case cases[] = {
      {"/solve?a=1~digest=" + signature, "/solve?a=1", true},
      {"/x?digest=" + signature + "&b=2", "/x?b=2", true},
      {"/x?" + std::string(60, 'p') + "&digest=" + signature.substr(0, 63), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    NSquemot::RequestContext identity(nullptr);
    const HttpRequestQueue queue = Parse(site, "", identity, "GET " + c.target + " HTTP/1.1");
    const HttpRequest& r = *queue.Front();
    EXPECT_EQ(r.supplied_digest_length, c.signed_target ? 47u : 0u);
    // Starts at zero and is filled only for the signed rows; in the last row the request's digest
    // must therefore still be zero.
    std::array<unsigned char, 32> expected{};
    if (c.signed_target) {
      unsigned int length = 0;
      EVP_Digest(c.hashed.data(), c.hashed.size(), expected.data(), &length, EVP_sha256(), nullptr);
    }
    EXPECT_EQ(r.request_digest, expected);
  }
}

// A request element holding elements nested `depth` deep in all.
std::string Nested(int depth) {
  // The request element counts as the first level, so both loops start at 1: a depth of 3 gives
  // two nested a elements inside it.
  std::string text = "<request usr=\"p\">";
  for (int i = 1; i < depth; ++i) text += "<a>";
  for (int i = 1; i < depth; ++i) text += "</a>";
  return text + "</request>";
}

std::string ActionsPost(const std::string& body, const std::string& extra = "") {
  // The length is taken from the body, so a row can change its XML freely. Extra text must be
  // whole header lines with their CR LF. The method and path together make it an actions request;
  // a GET of the same path is not one.
  return "POST /solve HTTP/1.1\r\nHost: h\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST(RequestParser, ActionsBodiesAsATable) {
  struct Case {
    const char* label;
    uint8_t authentication;
    std::string body;
    std::string cookie;
    bool document;
    std::u16string login;
    uint64_t session;
    uint8_t flags;
  };
  // The usr attribute counts only when the XML word is set, and is lowered like a Basic name. A
  // session attribute is hexadecimal and may exceed 32 bits, as 1fedcba987 does. The cookie is
  // used when there is no such attribute, but not to replace a bad one: zz with csession=5 gives
  // session 0. Behind an XML declaration the document is built, yet usr is not taken. A document
  // type with entities, or one level beyond the depth limit, yields no document.
  const Case cases[] = {
      {"usr under xml", kAuthenticationXml, "<request usr=\"Pepa\" psw=\"x\"><a/></request>", "", true, u"pepa", 0, 0},
      {"usr without xml", kAuthenticationHeader, "<request usr=\"Pepa\"/>", "", true, u"(none)", 0, 0},
      {"64-bit session", 0, "<request session=\"1fedcba987\"/>", "", true, u"(none)", 0x1fedcba987,
       NSquemot::kContextHasSessionId},
      {"bad session", 0, "<request session=\"zz\"/>", "csession=5", true, u"(none)", 0, 0},
      {"cookie session", 0, "<request/>", "csession=5", true, u"(none)", 5,
       NSquemot::kContextHasSessionId | NSquemot::kContextSessionFromCookie},
      {"declaration first", kAuthenticationXml, "<?xml version=\"1.0\"?><request usr=\"p\"/>", "csession=6", true,
       u"(none)", 6, NSquemot::kContextHasSessionId | NSquemot::kContextSessionFromCookie},
      {"external entity", kAuthenticationXml,
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><request usr=\"&x;\"/>", "", false, u"(none)", 0, 0},
      {"billion laughs", kAuthenticationXml,
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><request usr=\"&c;\"/>",
       "", false, u"(none)", 0, 0},
      {"too deep", kAuthenticationXml, Nested(kActionsXmlDepthLimit + 1), "", false, u"(none)", 0, 0},
      {"deep within the limit", kAuthenticationXml, Nested(kActionsXmlDepthLimit), "", true, u"p", 0, 0},
      {"not XML", kAuthenticationXml, "<request", "", false, u"(none)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RequestSite site;
    site.authentication = c.authentication;
    NSquemot::RequestContext identity(nullptr);
    HttpRequestQueue queue;
    Feed(site, {ActionsPost(c.body, c.cookie.empty() ? "" : "Cookie: " + c.cookie + "\r\n")}, &queue, &identity);
    ASSERT_EQ(queue.Count(), 1u);
    const HttpRequest& r = *queue.Front();
    // Holds for the refused bodies too: the request is still queued and marked, and only its
    // missing document shows the failure.
    EXPECT_NE(r.protocol_flags & kProtocolActionsRequest, 0);
    EXPECT_EQ(r.request_document != nullptr, c.document);
    EXPECT_EQ(LoginName(identity), c.login);
    EXPECT_EQ(identity.session_id, c.session);
    EXPECT_EQ(identity.flags, c.flags);
  }
}

TEST(RequestParser, ActionsBodyDigestCoversTheRequestContent) {
  RequestSite site;
  NSquemot::RequestContext identity(nullptr);
  HttpRequestQueue queue;
  // Forty-eight bytes encode to 64 characters without padding, so the attribute is one character
  // class throughout and decodes to the full 48.
  const std::string body = "<request digest=\"" + Base64(std::string(48, 'z')) + "\"><a x=\"1\"/></request>";
  Feed(site, {ActionsPost(body)}, &queue, &identity);
  const HttpRequest& r = *queue.Front();
  EXPECT_NE(identity.flags & NSquemot::kContextRequestDigest, 0);
  EXPECT_EQ(r.supplied_digest_length, 48u);
  EXPECT_EQ(r.supplied_digest[47], 'z');
  // The hash covers what stands between the request tags. The opening tag has to stay out, since
  // it holds the digest attribute itself.
  const std::string inner = "<a x=\"1\"/>";
  std::array<unsigned char, 32> expected{};
  unsigned int length = 0;
  EVP_Digest(inner.data(), inner.size(), expected.data(), &length, EVP_sha256(), nullptr);
  EXPECT_EQ(r.request_digest, expected);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// A registration link's request sent on to a page: the page's path decoded
// and normalised as a received one before the zone is found, the queries
// joined, the link's own kind forgotten; a page climbing above the root
// leaves the request as it was.
TEST(RequestParser, RetargetedRequestsTakeThePagesPathZoneAndQuery) {
  struct Case {
    std::string page;
    bool retargeted;
    std::u16string path;
    std::string raw_query;
    uint8_t target_flags;
    uint8_t zone_prefix_length;
  };
  // A page's query is appended to the old one with an ampersand, and a bare question mark adds
  // nothing. The register flag goes away unless the page is the request path again. Because
  // public/../zone/secret.htm is normalised before the zone search, it gets the zone's flag and
  // its prefix length of 5. The refused rows climb by slash or backslash, or hide a slash as %2F,
  // and expect the path, query and flags set before the call.
  const Case cases[] = {
      {"done.htm", true, u"done.htm", "RID=1&a=b", 0, 0},
      {"/show.vnp?x=1&y=%C5%BE", true, u"show.vnp", "RID=1&a=b&x=1&y=%C5%BE", kTargetScriptPage, 0},
      // Normalised first: the zone is the one the path really lies in.
      {"public/../zone/secret.htm", true, u"zone/secret.htm", "RID=1&a=b", kTargetZoneUser, 5},
      {"zone/a%20b.htm?", true, u"zone/a b.htm", "RID=1&a=b", kTargetZoneUser, 5},
      {"request?again=1", true, u"request", "RID=1&a=b&again=1", kTargetRegister, 0},
      {"a/../../etc/passwd", false, u"request", "RID=1&a=b", kTargetRegister, 0},
      {"..\\x", false, u"request", "RID=1&a=b", kTargetRegister, 0},
      {"a%2F..%2F..%2Fx", false, u"request", "RID=1&a=b", kTargetRegister, 0},
  };
  PrefixZone zones;
  RequestSite site;
  site.zones = &zones;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    HttpRequest request(false);
    const std::string query = "RID=1&a=b";
    request.path = u"request";
    request.raw_query = query;
    request.target_flags = kTargetRegister;
    // Parsing before the call fills the parameters from the old query, so the retargeting has to
    // discard them for the later parse to see the joined one.
    ASSERT_TRUE(request.ParseQuery());
    EXPECT_EQ(RetargetRequest(site, request, c.page), c.retargeted);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.raw_query, c.raw_query);
    EXPECT_EQ(request.target_flags, c.target_flags);
    EXPECT_EQ(request.zone_prefix_length, c.zone_prefix_length);
    if (c.retargeted) {
      // The parameters are read from the joined query again.
      EXPECT_TRUE(request.ParseQuery());
      EXPECT_STREQ(request.Param("a"), "b");
      // Applies to the one row whose page brings x=1, and shows that the added part is parsed as
      // well as the old.
      if (c.raw_query.find("x=1") != std::string::npos) EXPECT_STREQ(request.Param("x"), "1");
    }
  }
}

}  // namespace
}  // namespace vantorel
