// The heads of every answer kind as exact bytes, with a fixed clock; every
// head also fails cleanly in every smaller area.
#include "web/response/response_head.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "response_test_site.h"
#include "web/request/api_path.h"

namespace vantorel {
namespace {

// Each table row pairs a request, site settings and a status with the text that WriteResponseHead
// must produce. Cases() stores request factories, not finished requests, and the table test builds
// a new request before every write, because a write can change the one it is given. Expected texts
// are joined from the pieces below in the order of the head: status line, Retry-After or Location,
// these fixed lines, frame or CORS lines, length and type, caching, connection. Further tests take
// up a missing site, the byte counters and the no-cache decision.
const std::string kFixed = std::string(
                               "Server: vantorel v. 2.08.01.27\r\n"
                               "Allow: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n"
                               "Accept-Ranges: bytes\r\n"
                               "Date: ") +
                           kFixedDate + "\r\n";
// The CORS cases expect this line to be absent. Setting allow_cors on the site is enough to drop
// it, even where the request's origin is not matched.
const std::string kFrame = "X-Frame-Options: SAMEORIGIN\r\n";
const std::string kNoLength = "Content-Length: 0\r\n";
// Both connection endings include the empty line that closes the head, so nothing but a body may
// follow them in an expected text. The default 404 page is the one case with such a body.
const std::string kClose = "Connection: Close\r\n\r\n";
const std::string kKeepAlive = "Connection: Keep-Alive\r\nKeep-Alive: timeout=5\r\n\r\n";
// NoCacheDecision searches for these three lines as one block, so their order and spelling matter
// there as well as in the table.
const std::string kNoCache =
    "Pragma: no-cache\r\nCache-Control: no-store, must-revalidate, max-age=0\r\n"
    "Expires: Fri, Jan 01 1900 00:00:00 GMT\r\n";

// Gives a request that is answered with the status the caller passes. kTargetHost has to be set
// along with kProtocolHttp11, since HTTP/1.1 without Host turns into 400. Cases that add a flag
// therefore use |=, and the ones that assign protocol_flags or target_flags afresh do so to take
// these defaults away.
std::unique_ptr<HttpRequest> NewRequest(bool tls = false) {
  auto request = std::make_unique<HttpRequest>(tls);
  request->protocol_flags = kProtocolHttp11;
  request->target_flags = kTargetHost;
  request->method_flags = kMethodGet;
  return request;
}

// One row of the table: how to build the input, and the whole text expected for it. The functions
// run after Cases() has returned, so they must not refer to its local variables.
struct HeadCase {
  const char* name;
  int status;
  // Null: a bare head without a request.
  std::function<std::unique_ptr<HttpRequest>()> request;
  // Called without a check, so it may not be empty; a case with nothing to set passes the none
  // lambda.
  std::function<void(FixedSite&)> site;
  bool keep_alive;
  bool live;
  // Also gives the capacities to try: every size from 0 to one byte below its length must fail,
  // and its exact length must succeed.
  std::string expected;
};

// An empty type means that the request names none, and the head has to find one itself, from the
// reply's extension or from the kind of answer.
std::unique_ptr<HttpRequest> WithReply(uint64_t length, const char* type) {
  auto request = NewRequest();
  request->reply_length = length;
  request->reply_type = type;
  return request;
}

// The views need to live only for the call, because the result owns its bytes. It lets string
// literals and std::string pieces stand in one list, where + between two literals would not
// compile.
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// Builds the table anew on each call. Every row owns its expected text, so the local status lists
// can go when the function returns.
std::vector<HeadCase> Cases() {
  std::vector<HeadCase> cases;
  cases.reserve(64);
  const auto none = [](FixedSite&) {};
  // Bare heads, one per fixed status line of the table.
  const std::vector<std::pair<int, std::string>> bare = {{100, "100 Continue"},
                                                         {204, "204 No Content"},
                                                         {400, "400 Bad Request"},
                                                         {408, "408 Request Timeout"},
                                                         {411, "411 Length Required"},
                                                         {412, "412 Precondition Failed"},
                                                         {414, "414 Request-URI Too Long"},
                                                         {416, "416 Range Not Satisfiable"},
                                                         {501, "501 Not Implemented"},
                                                         {304, "304 Not Modified"},
                                                         {302, "302"},
                                                         {599, "599"}};
  // 302 and 599 have no reason phrase in the list, so their status line is expected to end right
  // after the number. The nullptr becomes an empty std::function, which the test turns into a null
  // request.
  for (const auto& [status, text] : bare) {
    cases.push_back({"bare", status, nullptr, none, false, false,
                     Join({"HTTP/1.1 ", text, "\r\n", kFixed, kFrame, kNoLength, kClose})});
  }
  // A delay is written as plain seconds, and Retry-After comes before the fixed lines, straight
  // after the status line.
  cases.push_back({"503 retry delay", 503, nullptr, [](FixedSite& s) { s.retry_delay = 120; }, false, false,
                   "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 120\r\n" + kFixed + kFrame + kNoLength + kClose});
  // A time is written as an HTTP date: 60 seconds after the fixed clock's 08:49:37 gives 08:50:37.
  cases.push_back({"503 retry time", 503, nullptr, [](FixedSite& s) { s.retry_time = 784111777 + 60; }, false, false,
                   "HTTP/1.1 503 Service Unavailable\r\nRetry-After: Sun, 06 Nov 1994 08:50:37 GMT\r\n" + kFixed +
                       kFrame + kNoLength + kClose});
  cases.push_back({"503 retry both", 503, nullptr,
                   [](FixedSite& s) {
                     // With both set the delay wins, so the head says 30 and the date does not
                     // appear.
                     s.retry_time = 784111777 + 60;
                     s.retry_delay = 30;
                   },
                   false, false,
                   "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 30\r\n" + kFixed + kFrame + kNoLength + kClose});
  // The reply has a length but no type, and for this status the type falls back to text/html.
  cases.push_back({"503 html body", 503, [] { return WithReply(5, ""); }, none, false, false,
                   "HTTP/1.1 503 Service Unavailable\r\n" + kFixed + kFrame +
                       "Content-Length: 5\r\nContent-Type: text/html\r\n" + kClose});

  // Content answers.
  cases.push_back({"200 typical", 200,
                   [] {
                     auto r = WithReply(1234, "text/plain");
                     // One hour before the fixed clock, so 08:49:37 becomes 07:49:37 in
                     // Last-Modified.
                     r->last_modified = 784111777 - 3600;
                     return r;
                   },
                   none, true, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 1234\r\nLast-Modified: Sun, 06 Nov 1994 07:49:37 GMT\r\n"
                       "Content-Type: text/plain\r\n" +
                       kKeepAlive});
  cases.push_back({"200 deflate by extension", 200,
                   [] {
                     auto r = WithReply(7, "");
                     // With no reply type the extension is looked up through the site's
                     // FindMimeType, which knows pdf and gives application/pdf.
                     r->reply_extension = u"pdf";
                     r->reply_coding = kCodingDeflate;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 7\r\nContent-Encoding: deflate\r\nContent-Type: application/pdf\r\n" + kClose});
  cases.push_back({"200 raw deflate, unknown extension", 200,
                   [] {
                     auto r = WithReply(7, "");
                     r->reply_extension = u"zzz";
                     // Raw deflate and deflate are two different codings in the request but share
                     // one name in Content-Encoding.
                     r->reply_coding = kCodingRawDeflate;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 7\r\nContent-Encoding: deflate\r\nContent-Type: */*\r\n" + kClose});
  cases.push_back({"200 gzip", 200,
                   [] {
                     auto r = WithReply(7, "application/json");
                     r->reply_coding = kCodingGzip;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 7\r\nContent-Encoding: gzip\r\nContent-Type: application/json\r\n" + kClose});
  cases.push_back({"200 gzip 5", 200,
                   [] {
                     auto r = WithReply(7, "a/b");
                     // A plain number instead of a named constant: the value 5 must be announced
                     // as gzip too.
                     r->reply_coding = 5;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 7\r\nContent-Encoding: gzip\r\nContent-Type: a/b\r\n" + kClose});
  cases.push_back({"200 actions request", 200,
                   [] {
                     auto r = WithReply(9, "");
                     r->method_flags = kMethodPost;
                     // The flag alone changes two things: the missing type becomes text/xml, and
                     // the no-cache lines are added after it.
                     r->protocol_flags |= kProtocolActionsRequest;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame + "Content-Length: 9\r\nContent-Type: text/xml\r\n" +
                       kNoCache + kClose});
  cases.push_back({"200 token endpoint", 200,
                   [] {
                     auto r = WithReply(9, "");
                     // The token endpoint has its own default type, JSON with a charset, and its
                     // answer must not be cached either.
                     r->endpoint_flags |= kEndpointOauthToken;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 200 OK\r\n" + kFixed + kFrame +
                       "Content-Length: 9\r\nContent-Type: application/json;charset=UTF-8\r\n" + kNoCache + kClose});
  cases.push_back({"206 one range", 206,
                   [] {
                     auto r = WithReply(100, "text/plain");
                     // Both ends are inclusive, so 100 to 199 is 100 bytes, which matches the
                     // reply length. A single range is described by Content-Range together with
                     // the total of 5000.
                     r->ranges = {{100, 199}};
                     r->range_total = 5000;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 206 Partial Content\r\n" + kFixed + kFrame +
                       "Content-Range: bytes 100-199/5000\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n" +
                       kClose});
  cases.push_back({"206 multipart", 206,
                   [] {
                     auto r = WithReply(500, "text/plain");
                     // With two ranges there is no Content-Range in the head. The type becomes
                     // multipart/byteranges with the boundary, and the request's own text/plain
                     // does not show up here.
                     r->ranges = {{0, 1}, {3, 4}};
                     r->range_total = 5000;
                     r->byteranges_boundary = "0123456789abcdef0123456789abcdef";
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 206 Partial Content\r\n" + kFixed + kFrame +
                       "Content-Length: 500\r\n"
                       "Content-Type: multipart/byteranges; boundary=0123456789abcdef0123456789abcdef\r\n" +
                       kClose});

  // Errors with and without their bodies.
  cases.push_back({"404 default body", 404, [] { return NewRequest(); }, none, false, false,
                   "HTTP/1.1 404 Not Found\r\n" + kFixed + kFrame +
                       "Content-Length: 49\r\nContent-Type: text/html\r\n" + kClose +
                       "<html><body>Stranka nebyla nalezena</body></html>"});
  // A 403 with a length but no type gets text/html, as the 503 above does.
  cases.push_back(
      {"403 with body", 403, [] { return WithReply(3, ""); }, none, false, false,
       "HTTP/1.1 403 Forbidden\r\n" + kFixed + kFrame + "Content-Length: 3\r\nContent-Type: text/html\r\n" + kClose});
  // Unlike 404, a 403 without a reply gets no default page: the length is 0 and no type is
  // written.
  cases.push_back({"403 without body", 403, [] { return NewRequest(); }, none, false, false,
                   "HTTP/1.1 403 Forbidden\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"500 with body", 500, [] { return WithReply(3, "text/plain"); }, none, false, false,
                   "HTTP/1.1 500 Internal Server Error\r\n" + kFixed + kFrame +
                       "Content-Length: 3\r\nContent-Type: text/plain\r\n" + kClose});
  cases.push_back({"500 without body", 500, [] { return NewRequest(); }, none, false, false,
                   "HTTP/1.1 500 Internal Server Error\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"400 with a reply length writes only the type", 400, [] { return WithReply(4, "text/plain"); }, none,
                   false, false,
                   "HTTP/1.1 400 Bad Request\r\n" + kFixed + kFrame +
                       "Content-Length: 4\r\nContent-Type: text/plain\r\n" + kClose});
  // Quotes and backslashes in the realm each get a backslash in front, since a bare quote would
  // end the quoted string early.
  cases.push_back({"401 realm with quote", 401, [] { return NewRequest(); },
                   [](FixedSite& s) { s.authmessage = "Say \"hi\" \\ now"; }, false, false,
                   "HTTP/1.1 401 Unauthorized\r\n" + kFixed + kFrame + kNoLength +
                       "WWW-Authenticate: basic realm=\"Say \\\"hi\\\" \\\\ now\"\r\n" + kClose});
  // An unset realm still gives a WWW-Authenticate line, with empty quotes.
  cases.push_back({"401 without realm", 401, [] { return NewRequest(); }, none, false, false,
                   "HTTP/1.1 401 Unauthorized\r\n" + kFixed + kFrame + kNoLength +
                       "WWW-Authenticate: basic realm=\"\"\r\n" + kClose});

  // Redirects.
  for (const auto& [status, text] : std::vector<std::pair<int, std::string>>{{301, "308 Permanent Redirect"},
                                                                             {303, "303 See Other"},
                                                                             {307, "307 Temporary Redirect"},
                                                                             {308, "308 Permanent Redirect"}}) {
    // Location follows the status line directly, and the UTF-8 bytes of the target are passed on
    // unchanged. A status of 301 is expected to go out as 308, so 301 and 308 produce the same
    // head.
    cases.push_back({"redirect", status,
                     [] {
                       auto r = NewRequest();
                       r->redirect_target = "https://example.test/p\xC3\xA1th?a=1";
                       return r;
                     },
                     none, false, false,
                     Join({"HTTP/1.1 ", text, "\r\nLocation: https://example.test/p\xC3\xA1th?a=1\r\n", kFixed, kFrame,
                           kNoLength, kClose})});
  }
  // A line break in the target would let the rest of it become a header of its own, here a
  // Set-Cookie. The whole Location line is dropped, not just the part after the break, while the
  // status stays 303.
  cases.push_back({"redirect target with CR LF left out", 303,
                   [] {
                     auto r = NewRequest();
                     r->redirect_target = "https://a.test/\r\nSet-Cookie: x=1";
                     return r;
                   },
                   none, false, false, "HTTP/1.1 303 See Other\r\n" + kFixed + kFrame + kNoLength + kClose});

  // The request's flags decide the status.
  cases.push_back({"HTTP/1.0", 204,
                   [] {
                     auto r = NewRequest();
                     // Clearing the version flag gives an HTTP/1.0 status line, and the missing
                     // Host is then accepted.
                     r->protocol_flags = 0;
                     r->target_flags = 0;
                     return r;
                   },
                   none, false, false, "HTTP/1.0 204 No Content\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"malformed answers 400", 200,
                   [] {
                     auto r = WithReply(10, "text/plain");
                     // Both flags are set to fix their order: malformed comes before not
                     // implemented. The passed 200 is replaced, yet the reply's length and type
                     // are still written.
                     r->protocol_flags |= kProtocolMalformed | kProtocolNotImplemented;
                     return r;
                   },
                   none, false, false,
                   "HTTP/1.1 400 Bad Request\r\n" + kFixed + kFrame +
                       "Content-Length: 10\r\nContent-Type: text/plain\r\n" + kClose});
  cases.push_back({"HTTP/1.1 without Host answers 400", 404,
                   [] {
                     auto r = NewRequest();
                     // The passed 404 becomes 400, so the default 404 page must not be attached
                     // either; the length is 0.
                     r->target_flags = 0;
                     return r;
                   },
                   none, false, false, "HTTP/1.1 400 Bad Request\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"not implemented answers 501", 200,
                   [] {
                     auto r = NewRequest();
                     // Not implemented beats expect-continue, so the client is not told to go on
                     // sending a body.
                     r->protocol_flags |= kProtocolNotImplemented | kProtocolExpectContinue;
                     return r;
                   },
                   none, false, false, "HTTP/1.1 501 Not Implemented\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"expect-continue answers 100", 200,
                   [] {
                     auto r = NewRequest();
                     r->protocol_flags |= kProtocolExpectContinue;
                     return r;
                   },
                   none, false, false, "HTTP/1.1 100 Continue\r\n" + kFixed + kFrame + kNoLength + kClose});
  cases.push_back({"status override wins", 200,
                   [] {
                     auto r = NewRequest();
                     r->protocol_flags |= kProtocolMalformed;
                     // The override beats both the passed 200 and the 400 that the malformed flag
                     // would give by itself.
                     r->status_override = 412;
                     return r;
                   },
                   none, false, false, "HTTP/1.1 412 Precondition Failed\r\n" + kFixed + kFrame + kNoLength + kClose});

  // CORS.
  const auto cors = [](const char* method, bool with_headers, const char* origin) {
    // Captures by copy because the returned factory runs after the enclosing call has ended. The
    // captured pointers refer to string literals, which last for the whole program.
    return [=] {
      auto r = NewRequest();
      r->client_flags |= kClientCors;
      // The comparison goes through std::string because == on two char pointers would compare
      // addresses.
      if (std::string(method) == "OPTIONS") r->method_flags = kMethodOptions;
      r->headers.push_back({"Origin", origin});
      if (with_headers) {
        r->headers.push_back({"Access-Control-Request-Method", "PUT"});
        r->headers.push_back({"Access-Control-Request-Headers", "x-a, content-type"});
      }
      return r;
    };
  };
  const auto listed = [](FixedSite& s) { s.allow_cors = true; };
  const auto any = [](FixedSite& s) {
    s.allow_cors = true;
    s.cors_any = true;
  };
  cases.push_back({"cors not matched", 204,
                   [] {
                     auto r = NewRequest();
                     // Origin is sent but kClientCors is not set, so no Access-Control line
                     // appears.
                     r->headers.push_back({"Origin", "https://evil.test"});
                     return r;
                   },
                   listed, false, false, "HTTP/1.1 204 No Content\r\n" + kFixed + kNoLength + kClose});
  // With cors_any the answer is a star, without the credentials and Vary lines that a listed
  // origin gets.
  cases.push_back({"cors any origin, no credentials", 204, cors("GET", false, "https://a.test"), any, false, false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed + "Access-Control-Allow-Origin: *\r\n" + kNoLength + kClose});
  // A listed origin is repeated in the answer. As the head now depends on the request, Vary:
  // Origin has to go with it, or a cache could hand it to another origin.
  cases.push_back({"cors listed origin", 204, cors("GET", false, "https://a.test"), listed, false, false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed +
                       "Access-Control-Allow-Origin: https://a.test\r\nAccess-Control-Allow-Credentials: true\r\n"
                       "Vary: Origin\r\n" +
                       kNoLength + kClose});
  // The requested header names are repeated as sent, but Allow-Methods gives the full fixed list
  // and not just the requested PUT.
  cases.push_back({"cors preflight with request headers", 204, cors("OPTIONS", true, "https://a.test"), listed, false,
                   false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed +
                       "Access-Control-Allow-Origin: https://a.test\r\nAccess-Control-Allow-Credentials: true\r\n"
                       "Vary: Origin\r\n"
                       "Access-Control-Allow-Methods: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n"
                       "Access-Control-Allow-Headers: x-a, content-type\r\nAccess-Control-Max-Age: 86400\r\n" +
                       kNoLength + kClose});
  // Without the two Access-Control-Request headers their answers are missing too, while Max-Age is
  // still written for OPTIONS.
  cases.push_back({"cors preflight without request headers", 204, cors("OPTIONS", false, "https://a.test"), any, false,
                   false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed +
                       "Access-Control-Allow-Origin: *\r\nAccess-Control-Max-Age: 86400\r\n" + kNoLength + kClose});
  cases.push_back({"cors origin with CR LF left out", 204,
                   [] {
                     auto r = NewRequest();
                     r->client_flags |= kClientCors;
                     r->method_flags = kMethodOptions;
                     // Both repeated values contain a line break, so each line that would carry
                     // one is left out. The credentials and Vary lines go with the origin, and
                     // only Max-Age remains.
                     r->headers.push_back({"Origin", "https://a.test\r\nX-Evil: 1"});
                     r->headers.push_back({"Access-Control-Request-Headers", "a\r\nX-Evil: 1"});
                     return r;
                   },
                   listed, false, false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed + "Access-Control-Max-Age: 86400\r\n" + kNoLength + kClose});

  // Output header lines, cookies, keep-alive, LIVE.
  cases.push_back({"header lines and cookies over TLS", 204,
                   [] {
                     auto r = NewRequest(true);
                     // The middle entry has a line break inside and is dropped whole; its
                     // neighbours are still written in order.
                     r->output_header_lines = {"X-One: 1", "X-Bad: 1\r\nX-Injected: 2", "X-Two: 2"};
                     // The request was made with TLS, which adds Secure to both written cookies,
                     // while HttpOnly comes from the true argument. Spaces and commas in a value
                     // are allowed through.
                     r->output_cookies.emplace("a", MakeCookie("v 1,2", true));
                     r->output_cookies.emplace("b", MakeExpiredCookie(false));
                     // A semicolon in the value would start a new cookie attribute, so this cookie
                     // is left out, as is the next one for the space in its name.
                     r->output_cookies.emplace("c", MakeCookie("x;y", false));
                     r->output_cookies.emplace("d e", MakeCookie("z", false));
                     return r;
                   },
                   none, true, false,
                   "HTTP/1.1 204 No Content\r\n" + kFixed + kFrame + kNoLength +
                       "X-One: 1\r\nX-Two: 2\r\n"
                       "Set-Cookie: a=v 1,2; Path=/; HttpOnly; Secure\r\n"
                       "Set-Cookie: b=; Path=/; Secure; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n" +
                       kKeepAlive});
  cases.push_back(
      {"LIVE prefix", 200, [] { return WithReply(2, "text/xml"); }, none, true, true,
       "LIVE HTTP/1.1 200 OK\r\n" + kFixed + kFrame + "Content-Length: 2\r\nContent-Type: text/xml\r\n" + kKeepAlive});
  return cases;
}

// Runs one case in an area of the given size and returns just the bytes reported as written. A
// failed write and an empty head both come back as an empty string. Counting is off by default, so
// the repeated size checks do not add to the site's counters.
std::string Write(const HeadCase& c, ResponseSite* site, std::size_t capacity, HttpRequest* request,
                  bool count = false) {
  // The filler is not zero, so bytes counted in the length but never written show up in the
  // comparison.
  std::string out(capacity, '\x7f');
  const std::size_t length =
      WriteResponseHead(out.data(), capacity, c.status, request, c.live, c.keep_alive, site, count);
  if (length == 0) return {};
  return out.substr(0, length);
}

TEST(ResponseHeadTest, EveryHeadAsExactBytesAndOnlyWhenItFits) {
  for (const HeadCase& c : Cases()) {
    // Many rows share the names bare and redirect, so the status is needed to tell which one
    // failed.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.status));
    FixedSite site;
    c.site(site);
    ResponseSite* site_pointer = &site;
    const std::string& expected = c.expected;
    auto request = c.request ? c.request() : nullptr;
    const std::string head = Write(c, site_pointer, 4096, request.get(), true);
    EXPECT_EQ(head, expected);
    // Each byte counter got the reply length once, the right one.
    const uint64_t counted = site.actions_bytes + site.service_bytes + site.out_file_bytes + site.other_bytes;
    // The length is read after the write, and the sum over all four counters would show a reply
    // counted twice or in two places.
    EXPECT_EQ(counted, request ? request->reply_length : 0);
    if (request) {
      // The flag must be gone after any head, not just after a 100. Otherwise the final answer to
      // the same request would come out as 100 again.
      EXPECT_EQ(request->protocol_flags & kProtocolExpectContinue, 0);
    }
    for (std::size_t capacity = 0; capacity < expected.size(); ++capacity) {
      // A new request for each size, so that changes made by an earlier attempt cannot hide a
      // failure.
      auto again = c.request ? c.request() : nullptr;
      ASSERT_EQ(Write(c, site_pointer, capacity, again.get()), "") << "capacity " << capacity;
    }
    // The exact size must be enough, which shows that no spare byte, such as a terminating zero,
    // is needed.
    auto exact = c.request ? c.request() : nullptr;
    EXPECT_EQ(Write(c, site_pointer, expected.size(), exact.get()), expected);
  }
}

TEST(ResponseHeadTest, WithoutASiteTheConnectionCloses) {
  auto request = NewRequest();
  char out[1024];
  // Keep-alive is asked for and counting is on, but the site is null, and the head must still be
  // written.
  const std::size_t length = WriteResponseHead(out, sizeof out, 204, request.get(), false, true, nullptr, true);
  const std::string head(out, length);
  // Just the end is compared, from the frame line on, because without FixedSite the date is not
  // fixed.
  EXPECT_EQ(head.rfind(kFrame + kNoLength + kClose), head.size() - (kFrame + kNoLength + kClose).size()) << head;
}

// A reply's length goes to one counter, chosen by the kind of request. Each row sets what selects
// its counter, and the last row sets nothing and lands in other_bytes.
TEST(ResponseHeadTest, ByteCountersByKindOfAnswer) {
  struct Row {
    const char* name;
    std::function<void(HttpRequest&)> set;
    std::atomic<uint64_t> ResponseSite::*counter;
  };
  const std::vector<Row> rows = {
      {"actions", [](HttpRequest& r) { r.protocol_flags |= kProtocolActionsRequest; }, &ResponseSite::actions_bytes},
      {"service", [](HttpRequest& r) { r.api_path = std::make_unique<ApiPath>(std::u16string_view(u"api/x/y")); },
       &ResponseSite::service_bytes},
      {"out file", [](HttpRequest& r) { r.target_flags |= kTargetOutFile; }, &ResponseSite::out_file_bytes},
      {"other", [](HttpRequest&) {}, &ResponseSite::other_bytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FixedSite site;
    auto request = WithReply(321, "text/plain");
    row.set(*request);
    char out[2048];
    ASSERT_NE(WriteResponseHead(out, sizeof out, 200, request.get(), false, false, &site, true), 0U);
    EXPECT_EQ((site.*row.counter).load(), 321U);
    // Together with the line above this shows that the other three counters stayed at 0.
    EXPECT_EQ(site.actions_bytes + site.service_bytes + site.out_file_bytes + site.other_bytes, 321U);
    ASSERT_NE(WriteResponseHead(out, sizeof out, 200, request.get(), false, false, &site, false), 0U);
    EXPECT_EQ((site.*row.counter).load(), 321U) << "counted without the flag";
  }
}

// The no-cache decision over request kinds and out-file caching.
TEST(ResponseHeadTest, NoCacheDecision) {
  struct Row {
    const char* name;
    uint8_t protocol;
    uint8_t target;
    uint8_t endpoint;
    uint8_t client;
    bool no_cache;
  };
  const Row rows[] = {
      {"plain page", 0, 0, 0, 0, false},
      {"actions request", kProtocolActionsRequest, 0, 0, 0, true},
      {"endpoint asks no cache", 0, 0, kEndpointNoCache, 0, true},
      {"script page", 0, kTargetScriptPage, 0, 0, true},
      {"register endpoint", 0, kTargetRegister, 0, 0, true},
      {"oauth token endpoint", 0, 0, kEndpointOauthToken, 0, true},
      {"oauth authorize endpoint", 0, 0, kEndpointOauthAuthorize, 0, true},
      {"out file not cacheable", 0, kTargetOutFile, 0, 0, true},
      {"out file cacheable", 0, kTargetOutFile, 0, kClientCacheableFile, false},
      {"out file cacheable, script page", 0, kTargetOutFile | kTargetScriptPage, 0, kClientCacheableFile, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = WithReply(1, "text/plain");
    // The flags are added to those of NewRequest. Assigning them would lose the version and Host
    // flags, and without Host the answer would no longer be a 200.
    request->protocol_flags |= row.protocol;
    request->target_flags |= row.target;
    request->endpoint_flags |= row.endpoint;
    request->client_flags |= row.client;
    // The decision is checked both directly and through the written head, so the two cannot drift
    // apart. The last row shows that a cacheable out file is still not cached when it is also a
    // script page.
    EXPECT_EQ(AnswerMustNotBeCached(*request), row.no_cache);
    FixedSite site;
    char out[2048];
    const std::size_t length = WriteResponseHead(out, sizeof out, 200, request.get(), false, false, &site, false);
    ASSERT_NE(length, 0U);
    EXPECT_EQ(std::string(out, length).find(kNoCache) != std::string::npos, row.no_cache);
  }
}

}  // namespace
}  // namespace vantorel
