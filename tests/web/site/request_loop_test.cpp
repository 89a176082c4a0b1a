// The connection's request loop against raw loopback clients: pipelining,
// keep-alive and its time-out, the answers of malformed and unanswerable
// requests, the forward redirect, the paused instance's 503 page, the gate
// of a site without guests, the authentication of its callers and a user
// message pushed to a live connection.
#include "web/site/request_loop.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actions/action_registry.h"
#include "actions/service_call.h"
#include "actions/utility/utility_actions.h"
#include "database/database.h"
#include "definitions/definition_context.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "login_accounts.h"
#include "server_core/settings/settings_flags.h"
#include "support/quiet_action_host.h"
#include "users/message_cache.h"
#include "users/sessions/web_session_table.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "users/user_table.h"
#include "web/pages/stored_files.h"
#include "web/request/http_request.h"
#include "web/response/response_head.h"
#include "web/site/stored_file_access.h"
#include "web_site_fixture.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

using std::chrono::milliseconds;
using test_support::FreeLoopbackPort;
using test_support::RawClient;
using test_support::SiteWorld;
using test_support::StatusOf;

// A site on a loopback port of its own, served by a worker pool.
class RequestLoopTest : public ::testing::Test {
 protected:
  RequestLoopTest() : world_(true, pool_.registry.get()), port_(FreeLoopbackPort()) {
    world_.settings->host_table["*"].accepted = true;
    world_.settings->port = port_;
    world_.settings->sport = 0;
    world_.settings->ips = std::set<std::string>{"127.0.0.1"};
    world_.settings->keepalive_timeout = 5;
    world_.settings->SetFlag(flag::allowguest, true);
  }
  ~RequestLoopTest() override { world_.web->Stop(); }

  void Start() {
    ASSERT_TRUE(world_.web->SetUpListeners());
    ASSERT_TRUE(pool_.Start());
  }

  // The id of a new session of `user`, made as a login makes it, and given
  // back; 0 when none could be made.
  uint64_t MadeSession(UserManager& users, int64_t user) {
    NSquemot::RequestContext owner(&users);
    if (!users.BindUser(owner, user)) return 0;
    WebSession* made = world_.web->sessions().CreateSession(user, owner, nullptr, nullptr, nullptr);
    if (made == nullptr) return 0;
    const uint64_t id = made->id();
    made->UnlockRead();
    return id;
  }
  // A session id as the cookie and "session=" carry it.
  static std::string HexId(uint64_t id) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%" PRIx64, id);
    return hex;
  }

  // Every answer the client receives until the server closes or `limit`.
  std::string Exchange(const std::string& bytes, milliseconds limit = milliseconds(3000), bool* closed = nullptr) {
    RawClient client(port_);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(bytes));
    return client.ReadToClose(limit, closed);
  }

  test_support::WorkerPool pool_;
  SiteWorld world_;
  uint16_t port_;
};

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

TEST_F(RequestLoopTest, PipelinedRequestsAreAnsweredInOrderAndHttp10ClosesAfterItsAnswer) {
  Start();
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "GET /missing" + std::to_string(i) + ".txt HTTP/1.1\r\nHost: a\r\n\r\n";
  bool closed = false;
  const std::string answers = Exchange(sixteen, milliseconds(1500), &closed);
  EXPECT_FALSE(closed);
  EXPECT_EQ(Count(answers, "HTTP/1.1 404 Not Found\r\n"), 16U) << answers;
  EXPECT_EQ(Count(answers, "Connection: Keep-Alive\r\nKeep-Alive: timeout=5\r\n"), 16U);

  // HTTP/1.0 without keep-alive: its answer, then the close, long before
  // the keep-alive time-out.
  const auto started = std::chrono::steady_clock::now();
  const std::string one = Exchange("GET /x HTTP/1.0\r\nHost: a\r\n\r\n", milliseconds(3000), &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(StatusOf(one), 404);
  EXPECT_NE(one.find("Connection: Close\r\n"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(1000));
}

TEST_F(RequestLoopTest, RequestsTheLoopCannotAnswerAndIncompleteOnes) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->keepalive_timeout = 1;
  Start();
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    bool closes;  // within the wait, without a Connection: close of the client
  };
  const Case cases[] = {
      // The client may go on after the 400 of a request without Host.
      {"no host", "GET /b HTTP/1.1\r\nHost: a\r\n\r\nGET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nHost: a\r\n\r\n", 401,
       false},
      {"guest without allowguest", "GET /a HTTP/1.1\r\nHost: a\r\n\r\n", 401, false},
      {"method not implemented", "TRACE /pot HTTP/1.1\r\nHost: a\r\n\r\n", 501, false},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: a\r\n\r\n", 501, true},
      {"eight-letter method", "PROPFIND /pot HTTP/1.1\r\nHost: a\r\n\r\n", 0, true},
      {"announced body over the limit", "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 104857601\r\n\r\n", 413, true},
      {"another HTTP version", "GET /a HTTP/2.0\r\nHost: a\r\n\r\n", 505, true},
      {"incomplete body", "POST /a HTTP/1.0\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", 408, true},
      {"head too long", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: a\r\n", 414, true},
  };
  for (const Case& c : cases) {
    bool closed = false;
    const std::string answer = Exchange(c.bytes, milliseconds(5000), &closed);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer;
    if (c.status == 401) {
      EXPECT_NE(answer.find("WWW-Authenticate: basic realm="), std::string::npos);
    }
    if (std::string_view(c.name) == "no host") {
      EXPECT_EQ(Count(answer, "HTTP/1.1 "), 3U) << c.name;
      EXPECT_EQ(Count(answer, "HTTP/1.1 400 "), 1U) << c.name;
    }
    EXPECT_TRUE(closed) << c.name;
    if (c.closes && c.status != 0) {
      EXPECT_NE(answer.find("Connection: Close"), std::string::npos) << c.name;
    }
  }
}

TEST_F(RequestLoopTest, AnIdleKeepAliveConnectionClosesUnansweredAfterItsTimeOut) {
  world_.settings->keepalive_timeout = 1;
  Start();
  SiteWorld at_once(true, pool_.registry.get());
  const uint16_t at_once_port = FreeLoopbackPort();
  at_once.settings->host_table["*"].accepted = true;
  at_once.settings->port = at_once_port;
  at_once.settings->ips = std::set<std::string>{"127.0.0.1"};
  at_once.settings->keepalive_timeout = 0;
  at_once.settings->SetFlag(flag::allowguest, true);
  ASSERT_TRUE(at_once.web->SetUpListeners());

  for (const auto& [port, wait] : {std::pair{port_, milliseconds(1000)}, std::pair{at_once_port, milliseconds(0)}}) {
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: a\r\n\r\n"));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    const std::string answer = client.ReadToClose(milliseconds(4000), &closed);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed) << port;
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1U) << port;
    EXPECT_GE(took, wait - milliseconds(100));
    EXPECT_LT(took, wait + milliseconds(1500));
  }
  at_once.web->Stop();
}

TEST_F(RequestLoopTest, AForwardedPortRedirectsToTheHttpsFormOfItsHost) {
  world_.settings->forward = std::map<std::string, NarrowText>{{":" + std::to_string(port_), std::nullopt}};
  world_.settings->sport = 8443;
  Start();
  struct Case {
    const char* host;
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"example.test", "/docs/a.htm?x=1&y=2", "Location: https://example.test:8443/docs/a.htm?x=1&y=2\r\n"},
      // The port of the Host value is the plain one: it is dropped.
      {"example.test:8080", "/", "Location: https://example.test:8443/\r\n"},
      {"[::1]:8080", "/a", "Location: https://[::1]:8443/a\r\n"},
      // A Host that is no plain host[:port] is not echoed.
      {"evil.example/x?", "/", nullptr},
  };
  for (const Case& c : cases) {
    const std::string answer =
        Exchange(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    if (c.location == nullptr) {
      EXPECT_EQ(StatusOf(answer), 400) << answer;
      EXPECT_EQ(answer.find("evil"), std::string::npos) << answer;
      continue;
    }
    EXPECT_EQ(StatusOf(answer), 308) << answer;
    EXPECT_NE(answer.find(c.location), std::string::npos) << answer;
  }
}

TEST_F(RequestLoopTest, APausedInstanceAnswersEveryRequestOfThePassWithTheUnavailablePage) {
  (void)world_.directory.Write("503-error.htm", "<html>later</html>");
  Start();
  world_.host->serving.store(false);
  world_.web->retry_delay.store(30);
  bool closed = false;
  const std::string answers =
      Exchange("GET /a HTTP/1.1\r\nHost: a\r\n\r\nGET /b HTTP/1.1\r\nHost: a\r\n\r\n", milliseconds(3000), &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Count(answers, "HTTP/1.1 503"), 2U) << answers;
  EXPECT_EQ(Count(answers, "Retry-After: 30\r\n"), 2U) << answers;
  EXPECT_EQ(Count(answers, "Connection: Close\r\n"), 2U);
  EXPECT_EQ(Count(answers, "<html>later</html>"), 2U);
}

TEST_F(RequestLoopTest, RoutesWithoutTheirHandlersOrTheirApplicationParts) {
  NSquemot::test_support::RecordingLog definitions_log;
  const DefinitionContext definitions(*world_.settings, definitions_log);
  world_.host->definitions = &definitions;
  Start();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"server information", "GET /serverinfo HTTP/1.1\r\n", 200},
      {"registration link without an id", "GET /request HTTP/1.1\r\n", 400},
      // Without the application's users and actions nothing can perform it.
      {"registration link", "GET /request?RID=0123456789abcdef0123456789ABCDEF HTTP/1.1\r\n", 503},
      {"token endpoint", "POST /logon/token HTTP/1.1\r\nContent-Length: 0\r\n", 501},
      // The token endpoint itself answers an empty body with its JSON error.
      {"token endpoint without a body", "POST /auth/token HTTP/1.1\r\nContent-Length: 0\r\n", 400},
      // Without the application's actions nothing can run them.
      {"actions request", "POST /solve HTTP/1.1\r\nContent-Length: 5\r\n", 503},
      // Without the application's services nothing can run them.
      {"service call", "POST /api/service/orders HTTP/1.1\r\nContent-Length: 5\r\n", 501},
      // A stored file goes only to a caller something can confirm.
      {"out-file link without a query", "GET /files/a/b.pdf HTTP/1.1\r\n", 403},
      {"out-file link nobody can confirm", "GET /files/a/b.pdf?_ HTTP/1.1\r\n", 403},
      // A LIVE request without a bound user, as one without the right.
      {"live", "LIVE /x HTTP/1.1\r\n", 401},
      {"options", "OPTIONS * HTTP/1.1\r\n", 204},
      {"post to a plain path", "POST /plain.htm HTTP/1.1\r\nContent-Length: 5\r\n", 400},
      {"delete", "DELETE /plain.htm HTTP/1.1\r\n", 403},
  };
  for (const Case& c : cases) {
    std::string bytes = c.request + "Host: a\r\nConnection: close\r\n\r\n";
    if (c.request.find("Content-Length: 5") != std::string::npos) bytes += "<a/>\n";
    const std::string answer = Exchange(bytes);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer;
  }
}

// The site's statistics count every request, the file answers and the
// actions requests; each answer's Content-Length lands in the download total
// of its kind alone. A second reading against the first gives the differences.
TEST_F(RequestLoopTest, TheStatisticsCountRequestsByKindAndTheirBytes) {
  const std::string page = "<p>counted page</p>";
  (void)world_.directory.Write("counted.htm", page);
  Start();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"static file", "GET /counted.htm HTTP/1.1\r\n", 200},
      // Without the application's actions nothing can run them.
      {"actions request", "POST /solve HTTP/1.1\r\nContent-Length: 5\r\n", 503},
      {"missing file", "GET /absent.htm HTTP/1.1\r\n", 404},
  };
  constexpr std::string_view kLengthField = "Content-Length: ";
  std::vector<uint64_t> lengths;
  for (const Case& c : cases) {
    std::string bytes = c.request + "Host: a\r\nConnection: close\r\n\r\n";
    if (c.request.find("Content-Length: 5") != std::string::npos) bytes += "<a/>\n";
    const std::string answer = Exchange(bytes);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name;
    const std::size_t at = answer.find(kLengthField);
    lengths.push_back(at == std::string::npos ? 0
                                              : std::strtoull(answer.c_str() + at + kLengthField.size(), nullptr, 10));
  }
  ASSERT_EQ(lengths.size(), 3U);
  // Logins of two users, one of them twice: two users seen.
  for (const int64_t user : {11, 12, 11}) {
    NSquemot::RequestContext login(nullptr);
    WebSession* session = world_.web->sessions().CreateSession(user, login, nullptr, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    session->UnlockRead();
  }
  WebStatistics first;
  world_.web->SessionStatsDelta(first, nullptr, false);
  EXPECT_EQ(first.uniq_users, 2U);
  EXPECT_EQ(first.sessions_started, 3U);
  EXPECT_EQ(first.requests, 3U);
  EXPECT_EQ(first.frequests, 2U) << "both file answers, found or not";
  EXPECT_EQ(first.xmlrequests, 1U);
  // Each answer's Content-Length in exactly one download total: the file
  // answers, found or not, in the plain one, the actions answer in its own.
  EXPECT_EQ(first.download, lengths[0] + lengths[2]);
  EXPECT_EQ(first.xmldownload, lengths[1]);
  EXPECT_EQ(first.soapdownload + first.filedownload + first.bigdownload, 0U);
  EXPECT_GE(first.web_cache.misses, 1U) << "the file was not cached before";

  EXPECT_EQ(StatusOf(Exchange("GET /counted.htm HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")), 200);
  WebStatistics second;
  world_.web->SessionStatsDelta(second, &first, true);
  EXPECT_EQ(second.requests, 1U);
  EXPECT_EQ(second.frequests, 1U);
  EXPECT_EQ(second.xmlrequests, 0U);
  EXPECT_EQ(second.download, page.size());
  EXPECT_EQ(second.xmldownload + second.soapdownload + second.filedownload + second.bigdownload, 0U)
      << "a cached page is neither an actions answer, a service answer, a stored file nor streamed";
  EXPECT_EQ(second.web_cache.misses, 0U) << "the page came from the cache";
  EXPECT_EQ(second.uniq_users, 2U) << "counted before they are cleared";
  EXPECT_EQ(second.sessions_started, 0U);
  WebStatistics third;
  world_.web->SessionStatsDelta(third, &first, false);
  EXPECT_EQ(third.uniq_users, 0U) << "the second reading cleared the users seen";
}

TEST_F(RequestLoopTest, AnExpectedBodyIsAskedForWithContinue) {
  Start();
  RawClient client(port_);
  ASSERT_TRUE(client.Send("POST /page.vnp HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  const std::string interim = client.ReadUntil("\r\n\r\n", milliseconds(5000));
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n", 0), 0U) << interim;
  ASSERT_TRUE(client.Send("body"));
  const std::string answer = client.ReadUntil("\r\n\r\n", milliseconds(5000));
  // A script page without a script engine.
  EXPECT_EQ(StatusOf(answer), 501) << answer;
}

TEST_F(RequestLoopTest, EachPassAuthenticatesItsCallerAndRepeatedFailuresAreRefused) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->authentication = kAuthenticationHeader | kAuthenticationCookie;
  NSquemot::test_support::RecordingLog definitions_log;
  const DefinitionContext definitions(*world_.settings, definitions_log);
  test_support::LoginUsers context;
  context.methods = world_.settings->authentication;
  UserManager users(context);
  users.ReplaceTable(test_support::TableOf(test_support::Accounts()));
  world_.host->definitions = &definitions;
  world_.host->users = &users;
  world_.host->user_manager = &users;
  Start();
  const auto get = [&](const std::string& credentials) {
    return Exchange("GET /missing.htm HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + credentials + "\r\n");
  };
  EXPECT_EQ(StatusOf(get(test_support::Basic("ann:Ann-pass-1"))), 404) << "routed to the file answer";
  // Two passes on one connection: the second caller is not the first.
  RawClient client(port_);
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: a\r\n" + test_support::Basic("pat:Pat-pass-3") + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadUntil("\r\n\r\n", milliseconds(5000))), 404);
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: a\r\n" + test_support::Basic("pat:wrong") + "\r\n"));
  EXPECT_EQ(StatusOf(client.ReadUntil("\r\n\r\n", milliseconds(5000))), 401);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(StatusOf(get(test_support::Basic("ann:wrong"))), 401) << i;
  const std::string refused = get(test_support::Basic("ann:Ann-pass-1"));
  EXPECT_EQ(StatusOf(refused), 429) << refused;
  EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
  EXPECT_EQ(StatusOf(get(test_support::Basic("pat:Pat-pass-3"))), 404);
  world_.web->Stop();
  world_.host->users = nullptr;
  world_.host->user_manager = nullptr;
}

class RecordingServiceCalls final : public ServiceCallExecutor {
 public:
  explicit RecordingServiceCalls(WebSessionTable& sessions) : sessions_(sessions) {}
  // "missing" and "broken" answer their faults as the services do: the
  // status and content type set on the request, the fault as the output.
  ServiceCallResult ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                       const ServiceCallFrame& frame) override {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto* entry = dynamic_cast<const UserEntry*>(frame.caller.user_entry);
    const std::u16string_view name = request.api_path->name();
    Call call;
    call.line =
        NSquemot::ToUtf8(name) + " as " + std::to_string(entry != nullptr ? entry->key() : -1) + ": " +
        (request.body != nullptr ? std::string(request.body.get(), static_cast<std::size_t>(request.content_length))
                                 : std::string());
    call.held_session = frame.caller.session != nullptr ? frame.caller.session_id : 0;
    call.sessions = sessions_.SessionCount();
    call.depth = frame.depth;
    call.lends_connections = frame.main_database != nullptr && frame.query_connection != nullptr &&
                             frame.archive_database != nullptr && frame.connection != nullptr &&
                             frame.actions_request != nullptr;
    calls.push_back(call);
    if (name == u"missing") {
      request.status_override = 404;
      request.reply_type = "text/xml";
      (void)output.AppendStdString("<fault>Service is not accessible.</fault>");
      return ServiceCallResult::kUnknown;
    }
    if (name == u"broken") {
      request.status_override = 500;
      request.reply_type = "application/json";
      (void)output.AppendStdString(R"({"fault":"Server response is empty."})");
      return ServiceCallResult::kFailed;
    }
    (void)output.AppendStdString("<done/>");
    return ServiceCallResult::kDone;
  }
  ServiceCallResult ExecuteInProcessCall(std::u16string_view /*name*/, std::string_view /*body*/,
                                         NSquemot::RequestContext& /*caller*/, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    return ServiceCallResult::kFailed;
  }
  struct Call {
    std::string line;
    uint64_t held_session = 0;  // the session the caller held, 0 for none
    uint64_t sessions = 0;      // how many sessions existed during the call
    uint8_t depth = 0xFF;
    bool lends_connections = false;  // the loop's holders, connection and request
  };
  std::mutex mutex;
  std::vector<Call> calls;

 private:
  WebSessionTable& sessions_;
};

// A service call runs in the caller's session, named by "session=" in the
// body (decimal) or by the cookie (hexadecimal); without one a session is
// made for the call and closed after it. The traced request keeps no
// credential.
TEST_F(RequestLoopTest, ServiceCallsRunInTheCallersSessionOrOneMadeForTheCall) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->SetFlag(flag::debug_web_services, true);
  world_.settings->authentication = kAuthenticationHeader;
  NSquemot::test_support::RecordingLog definitions_log;
  const DefinitionContext definitions(*world_.settings, definitions_log);
  test_support::LoginUsers context;
  context.methods = world_.settings->authentication;
  UserManager users(context);
  users.ReplaceTable(test_support::TableOf(test_support::Accounts()));
  RecordingServiceCalls services(world_.web->sessions());
  world_.host->definitions = &definitions;
  world_.host->users = &users;
  world_.host->user_manager = &users;
  world_.host->service_calls = &services;
  Start();

  // A session of ann's, made as a login makes it.
  const uint64_t id = MadeSession(users, 1);
  ASSERT_NE(id, 0U);
  const std::string hex = HexId(id);

  const std::string ann = test_support::Basic("ann:Ann-pass-1");
  struct Case {
    const char* name;
    std::string extra_headers;
    std::string body;
    int status;
    bool own_session;  // the call ran in ann's session, not in one made for it
  };
  const Case cases[] = {
      {"session in the body", "", "<q session=\"" + std::to_string(id) + "\"/>", 200, true},
      {"session cookie", "Cookie: csession=" + hex + "\r\n", "<q/>", 200, true},
      {"no session", "", "<q/>", 200, false},
      {"unknown session", "", "<q session=\"12345\"/>", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = services.calls.size();
    const std::string answer = Exchange(
        "POST /api/service/orders?password=hunter2 HTTP/1.1\r\nHost: a\r\n"
        "Connection: close\r\n" +
        ann + c.extra_headers + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    EXPECT_NE(answer.find("<done/>"), std::string::npos) << answer;
    // A session made for the call sets no cookie.
    EXPECT_EQ(answer.find("csession"), std::string::npos) << answer;
    const std::lock_guard<std::mutex> lock(services.mutex);
    ASSERT_EQ(services.calls.size(), before + 1);
    const RecordingServiceCalls::Call& call = services.calls.back();
    EXPECT_EQ(call.line, "orders as 1: " + c.body);
    EXPECT_NE(call.held_session, 0U);
    EXPECT_EQ(call.held_session == id, c.own_session);
    EXPECT_EQ(call.sessions, c.own_session ? 1U : 2U);
    EXPECT_EQ(call.depth, 0);
    EXPECT_TRUE(call.lends_connections);
    // The session made for the call is gone; ann's stays.
    EXPECT_EQ(world_.web->sessions().SessionCount(), 1U);
  }
  // A failed call answers what the services wrote, with the status and
  // content type they set: an unknown service's fault, not the site's
  // not-found page, framed so that the connection stays usable.
  const struct {
    const char* service;
    int status;
    std::string type;
    std::string body;
  } faults[] = {{"missing", 404, "text/xml", "<fault>Service is not accessible.</fault>"},
                {"broken", 500, "application/json", R"({"fault":"Server response is empty."})"}};
  for (const auto& c : faults) {
    SCOPED_TRACE(c.service);
    std::string call = "POST /api/service/";
    call.append(c.service).append(" HTTP/1.1\r\nHost: a\r\n").append(ann);
    const std::string body = "Content-Length: 4\r\n\r\n<q/>";
    // Two calls on one connection: the second answer must follow the first
    // body exactly.
    std::string calls = call;
    calls.append(body).append(call).append("Connection: close\r\n").append(body);
    const std::string answer = Exchange(calls);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Stranka nebyla nalezena"), std::string::npos) << answer;
    const std::size_t first_body = answer.find("\r\n\r\n") + 4;
    EXPECT_EQ(answer.compare(first_body, c.body.size(), c.body), 0) << answer;
    EXPECT_EQ(answer.compare(first_body + c.body.size(), 9, "HTTP/1.1 "), 0) << answer;
  }

  const std::vector<std::string> traced = world_.log.Texts(1000198);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front().rfind("GET: api/service/orders\nQUERY: password=***\nHEADERS:\n", 0), 0U) << traced.front();
  for (const std::string& line : traced) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_NE(line.find("Authorization: \n"), std::string::npos) << line;
    EXPECT_EQ(line.find("QW5u"), std::string::npos) << line;  // ann's credentials in Base64
  }
  world_.web->Stop();
  world_.host->service_calls = nullptr;
  world_.host->users = nullptr;
  world_.host->user_manager = nullptr;
}

// The dispatcher's host with the utility actions, the site's definitions
// and the instance's log.
class UtilityActionsHost final : public test_support::QuietActionHost {
 public:
  UtilityActionsHost(DefinitionContext& definitions, NSquemot::GeneralLog& log) : definitions_(definitions), log_(log) {
    EXPECT_TRUE(RegisterUtilityActions(registry_));
  }
  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }

 private:
  ActionRegistry registry_;
  DefinitionContext& definitions_;
  NSquemot::GeneralLog& log_;
};

// An encrypted session's client proves each request: the request digest,
// encrypted with the key made from the session's salt and code. A request
// whose proof does not decrypt to its digest runs nothing but its log
// entries; a proven one gets the reply's digest encrypted the same way.
TEST_F(RequestLoopTest, AnEncryptedSessionRunsOnlyProvenRequests) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->authentication = kAuthenticationHeader | kAuthenticationXml;
  NSquemot::test_support::RecordingLog definitions_log;
  DefinitionContext definitions(*world_.settings, definitions_log);
  test_support::LoginUsers context;
  context.methods = world_.settings->authentication;
  UserManager users(context);
  std::unique_ptr<UserTable> table = test_support::TableOf(test_support::Accounts());
  table->columns().sms_auth[0] = u'Y';  // ann's sessions are all encrypted
  users.ReplaceTable(std::move(table));
  UtilityActionsHost actions(definitions, world_.log);
  world_.host->definitions = &definitions;
  world_.host->users = &users;
  world_.host->user_manager = &users;
  world_.host->actions = &actions;
  Start();

  NSquemot::RequestContext owner(&users);
  ASSERT_TRUE(users.BindUser(owner, 1));
  WebSession* session = world_.web->sessions().CreateSession(1, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->encrypted());
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), session->salt().data(), session->code().data(),
                           static_cast<int>(session->code().size()), 3, key.data(), iv.data()),
            32);
  const uint64_t id = session->id();
  session->UnlockRead();
  owner.Reset();
  const auto cipher = [&](bool encrypt, const std::string& input) {
    EVP_CIPHER_CTX* cipher_context = EVP_CIPHER_CTX_new();
    std::string out(input.size() + 32, '\0');
    int first = 0;
    int last = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    const bool done =
        EVP_CipherInit_ex(cipher_context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(cipher_context, bytes, &first, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(cipher_context, bytes + first, &last) == 1;
    EVP_CIPHER_CTX_free(cipher_context);
    out.resize(done ? static_cast<std::size_t>(first + last) : 0);
    return out;
  };
  const auto sha256 = [](const std::string& text) {
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
  };
  const auto base64 = [](const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
  };

  const std::string actions_text = "<uuid/><log-entry data=\"proof-case\"/>";
  const std::string right = cipher(true, sha256(actions_text));
  ASSERT_EQ(right.size(), kSessionProofSize);
  std::string wrong = right;
  wrong[5] = static_cast<char>(wrong[5] ^ 0x01);
  const std::string hex = HexId(id);
  struct Case {
    const char* name;
    std::string proof;
    bool proven;
  };
  const Case cases[] = {
      {"right", right, true},
      {"wrong", wrong, false},
      {"short", right.substr(0, 32), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "<request session=\"";
    body.append(hex).append("\" digest=\"").append(base64(c.proof)).append("\">");
    body.append(actions_text).append("</request>");
    const std::size_t logged_before = world_.log.Texts(1000199).size();
    const std::string answer =
        Exchange("POST /solve HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + test_support::Basic("ann:Ann-pass-1") +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(StatusOf(answer), 200) << answer;
    const std::string reply = answer.substr(answer.find("\r\n\r\n") + 4);
    if (c.proven) {
      const std::size_t at = reply.find(" digest=\"");
      ASSERT_NE(at, std::string::npos) << reply;
      const std::size_t end = reply.find('"', at + 9);
      const std::string tail = "\" single=\"false\">";
      ASSERT_EQ(reply.compare(end, tail.size(), tail), 0) << reply;
      const std::string actions_reply = reply.substr(end + tail.size(), reply.size() - end - tail.size() - 11);
      EXPECT_EQ(actions_reply.find("<uuid"), 0U) << reply;
      const std::string digest = reply.substr(at + 9, end - at - 9);
      EXPECT_EQ(digest.size(), 64U);
      EXPECT_EQ(cipher(false, QByteArray::fromBase64(QByteArray::fromStdString(digest)).toStdString()),
                sha256(actions_reply))
          << reply;
      EXPECT_EQ(reply.rfind("<response session=\"ok\" lasts=\"", 0), 0U) << reply;
    } else {
      EXPECT_EQ(reply, "<response session=\"unverified\" single=\"false\"><log-entry status=\"ok\"/></response>");
    }
    // The dispatcher writes the log entry of a proven request, the route
    // that of a request whose actions did not run: each once.
    EXPECT_EQ(world_.log.Texts(1000199).size(), logged_before + 1U);
  }
  world_.web->Stop();
  world_.host->actions = nullptr;
  world_.host->users = nullptr;
  world_.host->user_manager = nullptr;
}

// The resident memory of this process.
int64_t RequestLoopResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  int64_t resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(RequestLoopTest, IgnoredCookiesAreLoggedOncePerConnection) {
  Start();
  std::string cookies = "Cookie: ";
  for (int i = 0; i < 130; ++i) cookies += "c" + std::to_string(i) + "=v; ";
  cookies += "\r\n";
  const std::string first = "GET /a HTTP/1.1\r\nHost: a\r\n" + cookies + "\r\n";
  const std::string last = "GET /b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + cookies + "\r\n";
  for (int connection = 0; connection < 2; ++connection) {
    const std::string answers = Exchange(first + last);
    EXPECT_EQ(Count(answers, "HTTP/1.1 404 "), 2U) << answers;
  }
  EXPECT_EQ(world_.log.Texts(kMsgCookiesIgnored), (std::vector<std::string>{"30", "30"}));
}

TEST_F(RequestLoopTest, HeadsAndBodiesThatTrickleInAreCutOffAtTheirDeadline) {
  world_.settings->keepalive_timeout = 1;
  Start();
  struct Case {
    const char* name;
    std::string first;    // sent at once, after one answered request
    std::string trickle;  // then one byte every 200 ms
    milliseconds deadline;
  };
  const Case cases[] = {
      // The head's deadline counts from the previous answer, whatever arrives.
      {"a head", "GET /b HTTP/1.1\r\n", std::string(40, 'X'), milliseconds(1000)},
      // keepalive_timeout, and the announced length at the minimum rate.
      {"a body", "POST /c.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 40\r\n\r\n", std::string(40, 'x'),
       milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(StatusOf(client.ReadUntil("\r\n\r\n", milliseconds(3000))), 404);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(c.first));
    std::string answer;
    bool closed = false;
    for (char byte : c.trickle) {
      std::this_thread::sleep_for(milliseconds(200));
      answer += client.TakeArrived(&closed);
      if (closed) break;
      (void)client.Send(std::string(1, byte));
    }
    answer += client.ReadToClose(milliseconds(3000), &closed);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
    EXPECT_GE(took, c.deadline - milliseconds(100));
    EXPECT_LT(took, c.deadline + milliseconds(1500));
  }
}

TEST_F(RequestLoopTest, AClientThatReadsNothingIsDroppedAtTheSendTimeOut) {
  world_.settings->keepalive_timeout = 1;
  // Far more than the socket buffers of both ends hold.
  ASSERT_FALSE(world_.directory.Write("large.bin", std::string(std::size_t{48} << 20, 'L')).empty());
  Start();
  RawClient client(port_);
  const int small = 4096;
  setsockopt(client.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.Send("GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(test_support::WorkerPool::WaitFor([&] { return world_.web->active_connections.load() == 1; },
                                                milliseconds(5000)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(test_support::WorkerPool::WaitFor([&] { return world_.web->active_connections.load() == 0; },
                                                milliseconds(6000)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
}

TEST_F(RequestLoopTest, AnnouncedBodiesReserveNoMemoryBeforeTheyArrive) {
  Start();
  constexpr int kConnections = 8;
  const std::string head =
      "POST /a.htm HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kRequestBodyLimit) + "\r\n\r\n";
  const int64_t before = RequestLoopResidentBytes();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(clients.back()->Send(head));
  }
  ASSERT_TRUE(test_support::WorkerPool::WaitFor([&] { return world_.web->active_connections.load() == kConnections; },
                                                milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(300));  // every head parsed
  // One announced body taken whole would be 100 MiB.
  EXPECT_LT(RequestLoopResidentBytes() - before, int64_t{32} << 20);
  clients.clear();
}

// The stores of the out-file tests: each known path lies at a file of the
// test's directory.
class OutFileStores final : public StoredFiles {
 public:
  bool GetStoreFile(std::unique_ptr<Database>& /*main_database*/, std::u16string_view path, StoredFileInfo& info,
                    bool& found) override {
    const auto known = files.find(std::u16string(path));
    found = known != files.end();
    if (found) info = known->second;
    return true;
  }
  bool UpdateStoreFile(std::unique_ptr<Database>& /*main_database*/, std::u16string_view /*path*/, uint64_t /*size*/,
                       uint64_t /*crc*/) override {
    return true;
  }
  bool IsInsideStore(std::u16string_view /*path*/, std::size_t /*folder_length*/) override { return false; }
  std::string DefaultStoreRoot() override { return {}; }
  ReceivedUploadError StoreUpload(std::unique_ptr<Database>& /*main_database*/, const ReceivedUpload& /*upload*/,
                                  std::u16string& /*url*/) override {
    return ReceivedUploadError::kCreate;
  }

  std::map<std::u16string, StoredFileInfo> files;
};

// The user file records of the out-file tests: which user recorded which
// path, and whether the look-up fails.
class OutFileRecords final : public StoredFileAccess {
 public:
  bool TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                      std::unique_ptr<ServerDatabase>& /*slot*/) override {
    const std::lock_guard<std::mutex> lock(mutex);
    asked.emplace_back(path);
    const auto owner = owners.find(std::u16string(path));
    allowed = owner != owners.end() && owner->second == key;
    return !fail.load();
  }
  DocumentActionContext* RowFilterContext() override { return nullptr; }

  std::mutex mutex;
  std::map<std::u16string, int64_t> owners;
  std::vector<std::u16string> asked;  // guarded by mutex
  std::atomic<bool> fail{false};
};

// A stored file goes to a caller with a web session only when the caller's
// own record (a query beginning with "_") or a document link confirms it,
// as a download; whatever the answer, the session is given back.
TEST_F(RequestLoopTest, AnOutFileLinkServesOnlyAConfirmedFileAndGivesItsSessionBack) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->authentication = kAuthenticationHeader | kAuthenticationCookie;
  NSquemot::test_support::RecordingLog definitions_log;
  const DefinitionContext definitions(*world_.settings, definitions_log);
  test_support::LoginUsers context;
  context.methods = world_.settings->authentication;
  UserManager users(context);
  users.ReplaceTable(test_support::TableOf(test_support::Accounts()));
  OutFileStores stores;
  const std::string content = "the stored bytes";
  stores.files[u"000000001/000000002/000000003.txt"] =
      StoredFileInfo{world_.directory.Write("stored.bin", content), content.size(), 0};
  stores.files[u"000000001/000000002/000000004.txt"] =
      StoredFileInfo{world_.directory.Write("other.bin", "not ann's"), 9, 0};
  OutFileRecords records;
  records.owners[u"000000001/000000002/000000003.txt"] = 1;
  records.owners[u"000000001/000000002/000000004.txt"] = 2;
  world_.host->definitions = &definitions;
  world_.host->users = &users;
  world_.host->user_manager = &users;
  world_.host->stores = &stores;
  world_.host->file_access = &records;
  Start();

  const uint64_t id = MadeSession(users, 1);
  ASSERT_NE(id, 0U);
  const std::string hex = HexId(id);
  const std::string cookie = "Cookie: csession=" + hex + "\r\n";

  const std::string ann = test_support::Basic("ann:Ann-pass-1");
  struct Case {
    const char* name;
    std::string target;
    std::string session;  // the cookie line, or nothing
    bool fail;            // the record's look-up fails
    int status;
  };
  const Case cases[] = {
      {"the caller's own record", "/files/000000001/000000002/000000003.txt?_", cookie, false, 200},
      {"the session named in the query", "/files/000000001/000000002/000000003.txt?_~session=" + hex, "", false, 200},
      {"another user's record", "/files/000000001/000000002/000000004.txt?_", cookie, false, 403},
      {"a failed look-up", "/files/000000001/000000002/000000003.txt?_", cookie, true, 403},
      {"no session", "/files/000000001/000000002/000000003.txt?_", "", false, 403},
      {"no query", "/files/000000001/000000002/000000003.txt", cookie, false, 403},
      {"a link that does not read", "/files/000000001/000000002/000000003.txt?type=invoice~key=1", cookie, false, 403},
      {"an absolute path", "/files//000000001/000000002/000000003.txt?_", cookie, false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records.fail = c.fail;
    const std::string answer =
        Exchange("GET " + c.target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + ann + c.session + "\r\n");
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    const bool served = c.status == 200;
    EXPECT_EQ(answer.find("\r\n\r\n" + content) != std::string::npos, served) << answer;
    EXPECT_EQ(answer.find("Content-Disposition: attachment; filename=\"000000003.txt\"") != std::string::npos, served)
        << answer;
    EXPECT_EQ(answer.find("not ann's"), std::string::npos) << answer;
    // Held by the look-up alone: nothing the answer took stays held.
    WebSession* session = world_.web->sessions().FindSession(1, id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->ReaderCounter(), 2);
    session->UnlockRead();
  }
  {
    const std::lock_guard<std::mutex> lock(records.mutex);
    for (const std::u16string& path : records.asked) EXPECT_EQ(path.find(u".."), std::u16string::npos);
  }
  world_.web->Stop();
  world_.host->file_access = nullptr;
  world_.host->stores = nullptr;
  world_.host->users = nullptr;
  world_.host->user_manager = nullptr;
}

// Successive answers on one connection, each a head and the body its
// Content-Length announces, as a live connection receives them.
class AnswerReader {
 public:
  struct Answer {
    std::string head;  // with its empty line; empty when none came whole
    std::string body;
  };
  explicit AnswerReader(RawClient& client) : client_(client) {}

  Answer Next(milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool closed = false;
    for (;;) {
      const std::size_t head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::size_t body_start = head_end + 4;
        const std::size_t length = ContentLength(pending_.substr(0, body_start));
        if (pending_.size() >= body_start + length) {
          Answer answer{pending_.substr(0, body_start), pending_.substr(body_start, length)};
          pending_.erase(0, body_start + length);
          return answer;
        }
      }
      if (closed || std::chrono::steady_clock::now() > deadline) return {};
      pollfd readable{client_.Handle(), POLLIN, 0};
      (void)poll(&readable, 1, 50);
      pending_ += client_.TakeArrived(&closed);
    }
  }

 private:
  static std::size_t ContentLength(const std::string& head) {
    constexpr std::string_view kName = "Content-Length: ";
    const std::size_t at = head.find(kName);
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + kName.size(), nullptr, 10);
  }

  RawClient& client_;
  std::string pending_;
};

// A message sent to a live user (stored, queued, the user's connection
// woken as the users' notification does) reaches that connection at once as
// a "messages" push; a later wake with nothing new writes nothing, so the
// next thing the client reads is the answer to its second LIVE request.
TEST_F(RequestLoopTest, AMessageReachesTheLiveConnectionAtOnceAndAnEmptyWakeWritesNothing) {
  world_.settings->SetFlag(flag::allowguest, false);
  world_.settings->authentication = kAuthenticationHeader;
  NSquemot::test_support::RecordingLog definitions_log;
  const DefinitionContext definitions(*world_.settings, definitions_log);
  test_support::LoginUsers context;
  context.methods = world_.settings->authentication;
  context.fixed_now_ms = 1767323045006;  // 2026-01-02 03:04:05.006 UTC
  UserManager users(context);
  std::unique_ptr<UserTable> table = test_support::TableOf(test_support::Accounts());
  table->columns().rights[kRightLive][0] = 1;  // ann
  users.ReplaceTable(std::move(table));
  UserEntry* ann = users.FindUserByKey(1);
  ASSERT_NE(ann, nullptr);
  ann->message_cache = std::make_unique<MessageCache>(1, context);
  world_.host->definitions = &definitions;
  world_.host->users = &users;
  world_.host->user_manager = &users;
  // The site stops, and gives its sessions back, before the users go, also
  // when an assertion ends the test early.
  struct StopFirst {
    SiteWorld& world;
    ~StopFirst() {
      world.web->Stop();
      world.host->users = nullptr;
      world.host->user_manager = nullptr;
    }
  } stop_first{world_};
  Start();
  test_support::FakeOdbcDriver driver;
  Database database(driver.environment());
  DbConnectParams sql_server{0, u"mssql"};
  ASSERT_TRUE(database.Connect(sql_server, u"vantorel"));

  // Generous for a busy machine; without the wake the message would wait
  // for the five-minute push.
  constexpr milliseconds kWait(20000);
  const std::string live = "LIVE / HTTP/1.1\r\nHost: a\r\n" + test_support::Basic("ann:Ann-pass-1") + "\r\n";
  RawClient client(port_);
  ASSERT_TRUE(client.Send(live));
  AnswerReader answers(client);
  const AnswerReader::Answer became = answers.Next(kWait);
  ASSERT_EQ(StatusOf(became.head), 200) << became.head;
  const AnswerReader::Answer list = answers.Next(kWait);
  ASSERT_EQ(list.head.rfind("LIVE HTTP/1.1 200 ", 0), 0U) << list.head;
  EXPECT_EQ(list.body.rfind("<live-users-list>", 0), 0U) << list.body;

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_NE(AddUserMessage(*ann->message_cache, database, 2, u"Ahoj & čau", 9, false, std::nullopt, nullptr), 0);
  world_.web->UsersSeam()->NotifyUserSessions(1, 0);
  AnswerReader::Answer pushed = answers.Next(kWait);
  // A list announced meanwhile may come first; it is no fault here.
  while (pushed.body.rfind("<live-users-list>", 0) == 0) pushed = answers.Next(kWait);
  const auto latency = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_EQ(pushed.head.rfind("LIVE HTTP/1.1 200 ", 0), 0U) << pushed.head;
  EXPECT_EQ(pushed.body, R"(<messages><message id="1" from="2" submited_dt="2026-01-02" submited_tm="03:04:05:006" )"
                         R"(type="9" avoid-join="false" already="false" msg="Ahoj &amp; čau"/></messages>)")
      << "after " << latency.count() << " ms";

  // Nothing new: the wake writes nothing before the answer to the second
  // LIVE, which the connection reads only after it has served the wake.
  world_.web->UsersSeam()->NotifyUserSessions(1, 0);
  ASSERT_TRUE(client.Send(live));
  const AnswerReader::Answer ended = answers.Next(kWait);
  EXPECT_EQ(StatusOf(ended.head), 200) << ended.head << ended.body;
  EXPECT_EQ(ended.body, "");
  EXPECT_EQ(world_.web->live_connections().Size(), 0U) << "ended before its answer";
}

}  // namespace
}  // namespace vantorel
