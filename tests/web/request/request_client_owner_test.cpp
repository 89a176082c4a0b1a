// A request parsed from raw bytes as the owner of an outgoing request: what
// of its headers and cookies reaches the other server, and which of that
// server's cookies come back into its answer.
#include "web/request/request_client_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../server_core/net/http_fixture.h"
#include "server_core/net/perform_http_request.h"
#include "web/request/request_parser.h"

namespace vantorel {
namespace {

std::unique_ptr<HttpRequest> ParseOwnerHead(const std::string& head) {
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  uint8_t keep_alive = 0;
  (void)ParseRequest(RequestSite(), head.data(), static_cast<int64_t>(head.size()), queue, nullptr, identity, nullptr,
                     pending, keep_alive);
  if (queue.Empty()) return nullptr;
  return queue.TakeFront();
}

bool OwnerHeadHasLine(const std::string& head, const std::string& line) {
  return head.find("\n" + line + "\n") != std::string::npos;
}

TEST(RequestClientOwner, ForwardsForeignHeadersAndCookiesOnly) {
  test_support::HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const std::unique_ptr<HttpRequest> request = ParseOwnerHead(
      "GET /x HTTP/1.1\r\nHost: ours.test\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
      "Cookie: csession=0123abcd; rauth=token; app=1\r\nX-Trace: t-42\r\nProxy-Authorization: secret\r\n\r\n");
  ASSERT_NE(request, nullptr);
  RequestClientOwner owner(*request);
  HttpClientMessage message(0, 1, &owner);  // exchange cookies with the owner
  const std::string url = fixture.Url("/cookies");
  HttpRequestParams params;
  params.url = url.c_str();
  params.send_owner_headers = true;
  ASSERT_TRUE(PerformHttpRequest(message, params));

  const std::vector<std::string> heads = fixture.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(OwnerHeadHasLine(heads[0], "X-Trace: t-42")) << heads[0];
  EXPECT_TRUE(OwnerHeadHasLine(heads[0], "Cookie: app=1")) << heads[0];
  // The engine's own Host line (with the fixture's port), never the owner's.
  EXPECT_TRUE(OwnerHeadHasLine(heads[0], "Host: 127.0.0.1:" + std::to_string(fixture.port()))) << heads[0];
  for (const char* gone : {"Authorization", "csession", "rauth", "ours.test", "Proxy-", "dXNlcjpwdw"}) {
    EXPECT_EQ(heads[0].find(gone), std::string::npos) << gone << " in\n" << heads[0];
  }
  // Of the answer's cookies only the foreign one comes back, once.
  EXPECT_EQ(request->output_header_lines, (std::set<std::string>{"Set-Cookie: x=1"}));
}

TEST(RequestClientOwner, AForbiddenByteInAForwardedValueSendsNothing) {
  test_support::HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const std::unique_ptr<HttpRequest> request =
      ParseOwnerHead("GET /x HTTP/1.1\r\nHost: ours.test\r\nX-Trace: t-42\r\n\r\n");
  ASSERT_NE(request, nullptr);
  // A value the parser would never deliver, as code that fills a request
  // by hand might.
  request->headers.push_back({"X-Split", "a\r\nX-Injected: 1"});
  RequestClientOwner owner(*request);
  HttpClientMessage message(0, 0, &owner);
  const std::string url = fixture.Url("/ok");
  HttpRequestParams params;
  params.url = url.c_str();
  params.send_owner_headers = true;
  EXPECT_FALSE(PerformHttpRequest(message, params));
  std::string body;
  message.body.MoveToStdString(body);
  EXPECT_EQ(body, "Invalid header line in request to " + url);
  EXPECT_EQ(fixture.Connections(), 0);
}

}  // namespace
}  // namespace vantorel
