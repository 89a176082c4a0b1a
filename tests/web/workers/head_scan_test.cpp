// The head scanner, the site choice over a listener's host map, the URL
// handler lookup and the ACME handler's match, without sockets.
#include "web/workers/head_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "certificates/listeners/listener_registry.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "web/workers/site_choice.h"
#include "worker_test_support.h"

namespace vantorel {
namespace {

using test_support::StubSite;

TEST(HeadScanTest, HeadEndsAtTheFirstBlankLineInAnyOfItsForms) {
  struct Case {
    std::string bytes;
    std::size_t end;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
      {"GET / HTTP/1.0\n\n", 16},
      {"GET / HTTP/1.0\r\r", 16},
      {"GET / HTTP/1.0\n\r\n\r", 18},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
      {"\n\n", 0},    // shorter than four bytes
      {"ab\n\n", 4},  // the earliest end is the fourth byte
      {"\r\n\r\n", 4},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindHeadEnd(c.bytes), c.end) << c.bytes;
}

TEST(HeadScanTest, HostCountsOnlyAtALineStart) {
  struct Case {
    const char* name;
    std::string head;
    HostScan scan;
    std::string host;
  };
  const std::string long_host(511, 'a');
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", HostScan::kFound, "example.com"},
      {"case and port", "GET / HTTP/1.1\r\nhOST:  Example.COM:8080 \r\n\r\n", HostScan::kFound, "example.com"},
      {"trailing blanks", "GET / HTTP/1.1\r\nHost:\tA.test \t\r\n\r\n", HostScan::kFound, "a.test"},
      {"continuation line", "GET / HTTP/1.1\r\nHost:\r\n a.test\r\nX: y\r\n\r\n", HostScan::kFound, "a.test"},
      {"bare line feeds", "GET / HTTP/1.0\nHost: b.test\n\n", HostScan::kFound, "b.test"},
      {"empty value", "GET / HTTP/1.1\r\nHost:\r\n\r\n", HostScan::kFound, ""},
      {"first of two", "GET / HTTP/1.1\r\nHost: one\r\nHost: two\r\n\r\n", HostScan::kFound, "one"},
      {"in the request line", "GET /Host:x HTTP/1.1\r\nAccept: */*\r\n\r\n", HostScan::kAbsent, ""},
      {"forwarded host", "GET / HTTP/1.1\r\nX-Forwarded-Host: evil.test\r\n\r\n", HostScan::kAbsent, ""},
      {"inside a value", "GET / HTTP/1.1\r\nReferer: http://x/?Host: evil\r\n\r\n", HostScan::kAbsent, ""},
      {"forwarded before the real one", "GET / HTTP/1.1\r\nX-Forwarded-Host: evil\r\nHost: good\r\n\r\n",
       HostScan::kFound, "good"},
      {"no host", "GET / HTTP/1.0\r\n\r\n", HostScan::kAbsent, ""},
      {"511 bytes", "GET / HTTP/1.1\r\nHost: " + long_host + "\r\n\r\n", HostScan::kFound, long_host},
      {"512 bytes", "GET / HTTP/1.1\r\nHost: " + long_host + "b\r\n\r\n", HostScan::kTooLong, ""},
      {"long but cut at the port", "GET / HTTP/1.1\r\nHost: a:" + long_host + "\r\n\r\n", HostScan::kFound, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, kHostCapacity> host{};
    host.fill('#');
    ASSERT_EQ(FindHost(c.head, host), c.scan);
    if (c.scan == HostScan::kFound) {
      EXPECT_EQ(std::string(host.data()), c.host);
    }
  }
}

TEST(SiteChoiceTest, ExactThenWildcardThenFallback) {
  StubSite exact("exact");
  StubSite wildcard("wildcard");
  StubSite other_wildcard("other");
  StubSite nameless("nameless");
  StubSite any("any");
  ListenerRecord::HostMap with_nameless;
  with_nameless["example.com"] = {&exact, nullptr};
  with_nameless["*.example.com"] = {&wildcard, nullptr};
  with_nameless["*.other.test"] = {&other_wildcard, nullptr};
  with_nameless[""] = {&nameless, nullptr};
  ListenerRecord::HostMap with_any = with_nameless;
  with_any.erase("");
  with_any["*"] = {&any, nullptr};
  ListenerRecord::HostMap without_fallback = with_any;
  without_fallback.erase("*");

  struct Case {
    const ListenerRecord::HostMap* hosts;
    const char* host;
    const ListenerSite* site;
  };
  const Case cases[] = {
      {&with_nameless, "example.com", &exact},
      {&with_nameless, "a.example.com", &wildcard},
      {&with_nameless, "b.other.test", &other_wildcard},
      {&with_nameless, "a.b.example.com", &nameless},  // a "." before the suffix
      {&with_nameless, "example.com.evil", &nameless},
      {&with_nameless, "unknown.test", &nameless},
      {&with_any, "a.b.example.com", &any},
      {&with_any, "unknown.test", &any},
      {&with_any, "a.example.com", &wildcard},
      {&without_fallback, "unknown.test", nullptr},
      {&without_fallback, "a.b.example.com", nullptr},
      {&without_fallback, "example.com", &exact},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseSite(*c.hosts, c.host), c.site) << c.host;
}

TEST(FindHandlerTest, PathThenPathWithoutQueryThenNamelessHandler) {
  ListenerRegistry registry;
  const std::string path = "/.well-known/acme-challenge/T";
  auto challenge = std::make_shared<UrlHandler>(&registry, path, std::nullopt);
  auto for_host = std::make_shared<UrlHandler>(&registry, "/host-only", std::string("a.test"));
  auto nameless = std::make_shared<UrlHandler>(&registry, "", std::nullopt);
  ASSERT_TRUE(registry.AddUrlHandler(path, challenge));
  ASSERT_TRUE(registry.AddUrlHandler("/host-only", for_host));

  struct Case {
    std::string head;
    const char* host;
    const UrlHandler* handler;
  };
  const std::string long_path = "/" + std::string(511, 'p');
  const Case without_nameless[] = {
      {"GET " + path + " HTTP/1.1\r\n\r\n", "x.test", challenge.get()},
      {"GET /.WELL-KNOWN/ACME-CHALLENGE/t HTTP/1.1\r\n\r\n", nullptr, challenge.get()},
      {"GET " + path + "?x HTTP/1.1\r\n\r\n", nullptr, challenge.get()},
      {"GET " + path + "/more HTTP/1.1\r\n\r\n", nullptr, nullptr},
      {"GET /other?x HTTP/1.1\r\n\r\n", nullptr, nullptr},
      {"GET " + path, nullptr, nullptr},  // the path has no end
      {"GET " + long_path + " HTTP/1.1\r\n\r\n", nullptr, nullptr},
      {"no path at all", nullptr, nullptr},
      {"GET /host-only HTTP/1.1\r\n\r\n", "a.test", for_host.get()},
      {"GET /host-only HTTP/1.1\r\n\r\n", "b.test", nullptr},
      {"GET /host-only HTTP/1.1\r\n\r\n", nullptr, nullptr},
  };
  for (const Case& c : without_nameless) {
    EXPECT_EQ(registry.FindHandler(c.head.data(), c.head.size(), c.host).get(), c.handler) << c.head;
  }

  ASSERT_TRUE(registry.AddUrlHandler("", nameless));
  const Case with_nameless[] = {
      {"GET /other?x HTTP/1.1\r\n\r\n", nullptr, nameless.get()},
      {"GET /other HTTP/1.1\r\n\r\n", nullptr, nullptr},  // without a query the nameless one is not asked
      {"GET " + path + "?x HTTP/1.1\r\n\r\n", nullptr, challenge.get()},
  };
  for (const Case& c : with_nameless) {
    EXPECT_EQ(registry.FindHandler(c.head.data(), c.head.size(), c.host).get(), c.handler) << c.head;
  }

  ListenerRegistry empty;
  const std::string head = "GET " + path + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(empty.FindHandler(head.data(), head.size(), nullptr), nullptr);
}

TEST(AcmeHttpChallengeHandlerTest, MatchesGetHeadsOfItsHost) {
  struct Case {
    std::string head;
    std::optional<std::string> handler_host;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", std::nullopt, nullptr, true},
      {"GET ", std::nullopt, nullptr, true},
      {"GET", std::nullopt, nullptr, false},  // three bytes
      {"POST / HTTP/1.1", std::nullopt, nullptr, false},
      {"get / HTTP/1.1", std::nullopt, nullptr, false},
      {"GET / HTTP/1.1", "a.test", "a.test", true},
      {"GET / HTTP/1.1", "A.test", "a.test", false},  // host compared byte for byte
      {"GET / HTTP/1.1", "a.test", nullptr, false},
  };
  for (const Case& c : cases) {
    const AcmeHttpChallengeHandler handler(nullptr, "/p", c.handler_host, "body", "text/plain");
    EXPECT_EQ(handler.Match(c.head.data(), c.head.size(), c.host), c.matches) << c.head;
  }
}

}  // namespace
}  // namespace vantorel
