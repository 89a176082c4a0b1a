/*
 * Checks that requests to local addresses are refused, first on the address ranges alone and then
 * through whole HTTP requests. Get sends one request with an optional check and an optional pool,
 * and returns the success flag with the body, which holds the error text after a refusal. Fixtures
 * act as servers, and their counts of connections and request heads show how far a request went.
 * The check has to apply to a first connection, to a parked one and to the target of a redirect.
 */
#include "server_core/net/destination_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "net/http_fixture.h"
#include "server_core/net/perform_http_request.h"

namespace vantorel {
namespace {

using test_support::HttpFixture;

// Returns the address in network byte order, as inet_pton stores it. A mistyped address is
// reported, and the function then returns 0, which is 0.0.0.0.
uint32_t Address(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return address.s_addr;
}

TEST(DestinationCheck, ClassifiesTheRangesCallersAreKeptFrom) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"0.0.0.0", true},          {"0.255.255.255", true},    {"127.0.0.1", true},        {"127.255.255.254", true},
      {"169.254.169.254", true},  {"169.254.0.1", true},      {"224.0.0.1", true},        {"239.255.255.255", true},
      {"255.255.255.255", true},  {"1.0.0.0", false},         {"126.255.255.255", false}, {"128.0.0.1", false},
      {"169.253.255.255", false}, {"169.255.0.1", false},     {"10.0.0.1", false},        {"172.16.0.1", false},
      {"192.168.1.1", false},     {"223.255.255.255", false}, {"240.0.0.1", false},       {"255.255.255.254", false},
      {"8.8.8.8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalDestination(Address(c.address)), c.local) << c.address;
    // A check made without arguments refuses local addresses; a first member of true lets them
    // through.
    const DestinationCheck refusing;
    const DestinationCheck allowing{true};
    EXPECT_EQ(refusing.Allows(Address(c.address)), !c.local) << c.address;
    EXPECT_TRUE(allowing.Allows(Address(c.address))) << c.address;
  }
}

struct Outcome {
  bool ok = false;
  std::string body;
};

// A null check sends the request unchecked, and a null pool leaves it without parked connections
// and without a name cache.
Outcome Get(const std::string& url, const DestinationCheck* check, HttpClientPool* pool = nullptr) {
  HttpClientMessage message(0, 0, nullptr);
  HttpRequestParams params;
  // Only the pointer is stored here. The caller's string outlives the request because it is used
  // up before this function returns.
  params.url = url.c_str();
  params.destination = check;
  params.pool = pool;
  params.name_cache = pool;
  params.timeout_ms = 60000;
  Outcome outcome;
  outcome.ok = PerformHttpRequest(message, params);
  message.body.MoveToStdString(outcome.body);
  return outcome;
}

TEST(DestinationCheck, RefusesLocalHostsBeforeConnectingUnlessLocalRequestsAreAllowed) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  const DestinationCheck refusing;
  const DestinationCheck allowing{true};
  struct Case {
    std::string url;
    std::string host;
  };
  // The localhost rows show that a name is judged by the address it resolves to, while the refusal
  // text names the host as the URL gave it.
  const Case cases[] = {
      {fixture.Url("/ok"), "127.0.0.1"},
      {fixture.Url("/ok", false, "localhost"), "localhost"},
      {fixture.Url("/ok", true, "localhost"), "localhost"},
      // Nothing listens there: the refusal must come before any connect.
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome refused = Get(c.url, &refusing);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "Refused request to a local address of host " + c.host);
  }
  // The refused requests did not even open a connection. A check made after connecting would show
  // up in this count.
  EXPECT_EQ(fixture.Connections(), 0);
  // Allowed, the fixture answers both names.
  EXPECT_TRUE(Get(cases[0].url, &allowing).ok);
  EXPECT_TRUE(Get(cases[1].url, &allowing).ok);
  // These two requests use no pool, so each opened a connection of its own.
  EXPECT_EQ(fixture.Connections(), 2);
}

TEST(DestinationCheck, AParkedConnectionIsCheckedBeforeItIsReused) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  HttpClientPool pool;
  const std::string url = fixture.Url("/keepalive/60");
  // Sent without a check, so that an open connection to a local address is left in the pool for
  // the next request to find.
  EXPECT_TRUE(Get(url, nullptr, &pool).ok);
  ASSERT_EQ(pool.ParkedCount(), 1u);
  const DestinationCheck refusing;
  const Outcome refused = Get(url, &refusing, &pool);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Refused request to a local address of host 127.0.0.1");
  // The server still has only the first request's head, so nothing was sent over the parked
  // connection.
  EXPECT_EQ(fixture.Heads().size(), 1u);
}

// 127.0.0.2 stands for a permitted remote server in the redirect case.
bool LocalBut127002(uint32_t address) { return address != Address("127.0.0.2") && IsLocalDestination(address); }

TEST(DestinationCheck, ARedirectToALocalAddressIsRefusedAtTheSecondHop) {
  HttpFixture remote(nullptr, "127.0.0.2");
  REQUIRE_HTTP_FIXTURE(remote);
  HttpFixture local;
  REQUIRE_HTTP_FIXTURE(local);
  const DestinationCheck check{false, LocalBut127002};
  const DestinationCheck allowing{true, LocalBut127002};
  HttpClientPool pool;
  // The cast gives both list elements the same pointer type, which the deduction of the list's
  // type requires.
  for (HttpClientPool* used : {static_cast<HttpClientPool*>(nullptr), &pool}) {
    SCOPED_TRACE(used == nullptr ? "unpooled" : "pooled");
    const Outcome direct = Get(remote.Url("/ok", false, "127.0.0.2"), &check, used);
    EXPECT_TRUE(direct.ok) << direct.body;
    // The first hop goes to the permitted address, whose answer points to the other fixture. Only
    // the second hop may be refused, and the text must name that hop's host.
    const Outcome redirected = Get(remote.Url("/to?url=" + local.Url("/ok"), false, "127.0.0.2"), &check, used);
    EXPECT_FALSE(redirected.ok);
    EXPECT_EQ(redirected.body, "Refused request to a local address of host 127.0.0.1");
  }
  // Each of the two rounds sent the remote fixture one direct and one redirected request, which
  // makes four. The local fixture saw no connection until the request below, which allows local
  // addresses.
  EXPECT_EQ(remote.Heads().size(), 4u);
  EXPECT_EQ(local.Connections(), 0);
  const Outcome allowed = Get(remote.Url("/to?url=" + local.Url("/ok"), false, "127.0.0.2"), &allowing);
  EXPECT_TRUE(allowed.ok) << allowed.body;
  EXPECT_EQ(local.Connections(), 1);
}

}  // namespace
}  // namespace vantorel
