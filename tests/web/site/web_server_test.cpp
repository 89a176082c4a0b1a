// The web server object: its stop (waiting for the connections it serves,
// closing nothing more the second time), the interim answer of its
// connections, what the instance's main loop reads and sets on it, and the
// sessions and login tokens it holds.
#include "web/site/web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "database/server_database.h"
#include "fake_odbc_driver.h"
#include "foundation/identity/request_context.h"
#include "foundation/net/socket.h"
#include "test_instance_owner.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

using test_support::Connects;
using test_support::FreeLoopbackPort;
using test_support::SiteWorld;

// A site listening on a loopback port of its own.
void Listen(SiteWorld& world, uint16_t port, const char* host = "site.test") {
  world.settings->host_table[host].accepted = true;
  world.settings->port = port;
  world.settings->sport = 0;
  world.settings->ips = std::set<std::string>{"127.0.0.1"};
  // ASSERT_TRUE returns from this helper only. A failed set-up is recorded as a failure, but the
  // calling test goes on.
  ASSERT_TRUE(world.web->SetUpListeners());
}

// Stop blocks while active_connections is above zero, so it runs on a second thread, and the test
// plays the worker by raising and lowering the count itself.
TEST(WebServerStop, WaitsForTheConnectionBeingServed) {
  SiteWorld world(true);
  const uint16_t port = FreeLoopbackPort();
  Listen(world, port);
  // A worker serving one connection of the site.
  world.web->active_connections.fetch_add(1);
  // The future of std::async waits in its destructor until Stop has returned. The checks up to the
  // fetch_sub below are therefore EXPECT, not ASSERT: leaving the test early with the count still
  // raised would hang it here.
  auto stopped = std::async(std::launch::async, [&] { world.web->Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Already stopped for the connection and closed for new ones.
  EXPECT_TRUE(world.web->ConnectionStopSignal().IsSet());
  // A listening socket takes connections into its backlog even when nobody accepts, so a refused
  // one shows that the socket itself is closed, although Stop is still waiting.
  EXPECT_FALSE(Connects(port));
  world.web->active_connections.fetch_sub(1);
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Two sites share one registry, each on a port of its own. Whatever the first site does on its
// second stop and its destruction must leave the listener of the other open.
TEST(WebServerStop, ASecondStopAndTheDestructorCloseNothingMore) {
  ListenerRegistry registry;
  SiteWorld other(true, &registry);
  const uint16_t other_port = FreeLoopbackPort();
  Listen(other, other_port, "other.test");
  auto world = std::make_unique<SiteWorld>(true, &registry);
  const uint16_t port = FreeLoopbackPort();
  Listen(*world, port);

  // One session and one directory give the first stop something to clear; both counts are expected
  // to be zero afterwards.
  NSquemot::RequestContext request(nullptr);
  request.session = world->web->sessions().CreateSession(1, request, nullptr, nullptr, nullptr);
  request.Reset();
  world->web->virtual_directories().directories().push_back(VirtualDirectory{});
  world->web->Stop();
  EXPECT_FALSE(Connects(port));
  EXPECT_EQ(world->web->sessions().SessionCount(), 0U);
  EXPECT_EQ(world->web->virtual_directories().DirectoryCount(), 0U);

  // The instance frees its settings between its stop and the destruction.
  world->web->Stop();
  // The web server owns the host, so the host can be reached only before the reset. From here on
  // Settings() returns null, and the destructor has to manage without settings.
  world->host->DropSettings();
  world.reset();
  // The other site still listens, is not stopping and has logged no failed start, so the registry
  // lost only the first site's entries.
  EXPECT_TRUE(Connects(other_port));
  EXPECT_FALSE(other.web->IsStopping());
  EXPECT_TRUE(other.log.Texts(kMsgWebServerNotStarted).empty());
}

// A connection accepted from a client on loopback.
struct ConnectedPair {
  // Builds both ends on one thread. The backlog completes the connect before accept is called, so
  // neither call waits for the other. The listener can be closed afterwards because an accepted
  // connection does not depend on it.
  explicit ConnectedPair(NSquemot::StopSignal* stop_signal = nullptr) : server(stop_signal) {
    sockaddr_in address{};
    const int listener = test_support::BindLoopbackSocket(address);
    EXPECT_GE(listener, 0);
    EXPECT_EQ(listen(listener, 1), 0);
    client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    close(listener);
    server.Attach(accepted, peer);
  }
  // Closes the client end only; the accepted descriptor was handed to `server` by Attach.
  ~ConnectedPair() { close(client); }
  ConnectedPair(const ConnectedPair&) = delete;
  ConnectedPair& operator=(const ConnectedPair&) = delete;

  // What arrives up to the first empty line.
  std::string ReadHead() const {
    // After ten seconds without data recv fails and the loop ends, so a missing answer shows up as
    // a failed comparison instead of a test that hangs.
    const timeval limit{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    // The search covers all the text gathered so far, so an empty line split over two reads is
    // still found. Bytes that arrive in the same read behind the empty line are kept, which lets
    // the caller notice them.
    while (text.find("\r\n\r\n") == std::string::npos && (got = recv(client, buffer, sizeof buffer, 0)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  NSquemot::Socket server;
  int client = -1;
};

TEST(WebServerConnections, AConnectionGetsTheBareUnavailableHeadAndIdleOnesAreNotBusy) {
  SiteWorld world;
  // The answer has to repeat this number as its Retry-After value.
  world.web->retry_delay.store(120);
  // Workers count the connections they hold, idle keep-alive ones too.
  world.web->active_connections.store(3);
  EXPECT_EQ(world.web->RequestsInProgress(), 0U);
  EXPECT_EQ(world.web->BusyConnections(), 0U);

  ConnectedPair pair;
  char head[64] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  char response[1024];
  // The call passes both the size of the buffer, 64, and the length of the request already in it,
  // 27 bytes.
  world.web->HandleConnection(pair.server, head, sizeof head, std::strlen(head), response, sizeof response, "x");
  const std::string answer = pair.ReadHead();
  // rfind with position 0 can match only at the start, so this checks that the answer begins with
  // these two lines.
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 120\r\n", 0), 0U) << answer;
  EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4);  // the head alone
  EXPECT_EQ(world.web->RequestsInProgress(), 0U);
  // The count was set by hand and has to be put back by hand, because a stop waits until it is
  // zero.
  world.web->active_connections.store(0);  // the workers are done
}

TEST(WebServerStop, AConnectionWaitingInARead) {
  SiteWorld world;
  // The socket is given the site's own stop signal, which is how Stop reaches a read that is
  // waiting for a silent client.
  ConnectedPair pair(&world.web->ConnectionStopSignal());
  world.web->active_connections.fetch_add(1);
  auto served = std::async(std::launch::async, [&] {
    char buffer[16];
    // A minute of polls: only the site's stop ends it early.
    const int got = pair.server.Read(buffer, sizeof buffer, 240, 0);
    // The count falls only after Read has returned, so Stop cannot finish before the read has
    // ended.
    world.web->active_connections.fetch_sub(1);
    return got;
  });
  // Gives the other thread time to enter Read, so that the stop meets a read that is already
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  world.web->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(served.get(), -1);  // ended by the stop, not by its time
}

TEST(WebServerMainLoop, TheCountdownRunsOnTheRetryFields) {
  struct Case {
    const char* label;
    int64_t start;
    int32_t total;
    int64_t now;
    int64_t retry_time;
    int32_t retry_delay;
  };
  // The time left is start + total - now: 1000 + 60 - 1015 gives 45, and 1060 gives 0 with the
  // start time still kept. Only at 1061, when the result would be -1, are both fields cleared.
  const Case cases[] = {
      {"not running", 0, 60, 1000, 0, 0},
      {"counting down", 1000, 60, 1015, 1000, 45},
      {"at zero", 1000, 60, 1060, 1000, 0},
      {"past zero: both cleared", 1000, 60, 1061, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SiteWorld world;
    world.web->retry_time.store(c.start);
    world.web->retry_delay.store(c.total);
    world.web->second_retry_delay.store(c.total);
    world.web->UpdateCountdown(c.now);
    EXPECT_EQ(world.web->retry_time.load(), c.retry_time);
    // With a start of 0 no countdown runs and the delay must stay as it was set, 60, so the first
    // row's last column is not used.
    EXPECT_EQ(world.web->retry_delay.load(), c.start == 0 ? c.total : c.retry_delay);
  }
}

TEST(WebServerMainLoop, FlagsAndTheVirtualDirectoryReload) {
  SiteWorld world;
  WebServer& web = *world.web;
  // A new site already asks for its directories to be loaded, without any call to
  // RequestVirtualDirReload.
  EXPECT_EQ(web.Flags(), kSiteServesPageCache | kSiteReloadVirtualDirs);
  EXPECT_TRUE(web.WantsVirtualDirectoryReload());
  web.SetPaused(true);
  web.SetReloading(true);
  // The mask leaves out the two flags that are set from the start, so only the pair under test is
  // compared.
  EXPECT_EQ(web.Flags() & (kSitePaused | kSiteReloadingUsers), kSitePaused | kSiteReloadingUsers);
  web.SetPaused(false);
  web.SetReloading(false);
  EXPECT_EQ(web.Flags() & (kSitePaused | kSiteReloadingUsers), 0);

  // One zone and a switched-off log_problems are stale state: the reload has to drop the zone and
  // switch the logging on again.
  web.virtual_directories().zones().push_back(SecurityZone{});
  web.virtual_directories().log_problems = false;
  // Neither the database nor a .vdd holds entries.
  world.settings->SetFlag(flag::virtuals_in_db, false);
  // The databases are not read yet: connections on the scripted driver.
  test_support::FakeOdbcDriver driver;
  // The driver and the owner are declared before the two databases that are given their addresses
  // or environment, so they are destroyed after them.
  DbConnectParams params{0, u"mssql"};
  test_support::TestInstanceOwner owner;
  ServerDatabase main{params, u"vantorel", &owner, nullptr, 0, nullptr, 0, driver.environment()};
  ServerDatabase archive{params, u"vantorel_ARCHIVE", &owner, nullptr, 0, nullptr, 0, driver.environment()};
  // Cleared after both databases are constructed, so that anything in the list later was executed
  // by the reload. With virtuals_in_db off there must be nothing.
  driver.executed.clear();
  EXPECT_TRUE(web.ReloadVirtualDirectories(main, archive));
  EXPECT_TRUE(driver.executed.empty());
  EXPECT_FALSE(web.WantsVirtualDirectoryReload());
  EXPECT_EQ(web.virtual_directories().ZoneCount(), 0U);
  EXPECT_TRUE(web.virtual_directories().log_problems);
  web.RequestVirtualDirReload();
  EXPECT_TRUE(web.WantsVirtualDirectoryReload());
  EXPECT_FALSE(web.IsStopping());
}

// A session of user 1 is closed in two ways: first through the seam by the user's number, then,
// after a new one is made, by closing all sessions.
TEST(WebServerSessions, TheUsersSeamAndTheStopCloseTheSessions) {
  SiteWorld world;
  WebServer& web = *world.web;
  NSquemot::RequestContext request(nullptr);
  request.session = web.sessions().CreateSession(1, request, nullptr, nullptr, nullptr);
  request.Reset();
  EXPECT_EQ(web.sessions().SessionCount(), 1U);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(web.UsersSeam(), nullptr);
  web.UsersSeam()->CloseUserSessions(1);
  EXPECT_EQ(web.sessions().SessionCount(), 0U);
  request.session = web.sessions().CreateSession(1, request, nullptr, nullptr, nullptr);
  request.Reset();
  web.CloseAllSessions();
  EXPECT_EQ(web.sessions().SessionCount(), 0U);
}

TEST(WebServerLoginTokens, TheWalkRemovesWhatItsVisitorAsksFor) {
  SiteWorld world;
  LoginTokenMap& tokens = world.web->login_tokens();
  for (const char* owner : {"anna", "bert", "cyril"}) {
    LoginIdentity identity;
    identity.owner_key = owner;
    (void)tokens.Issue(1, identity, 1000, nullptr, nullptr, false);
  }
  std::vector<std::string> seen;
  EXPECT_TRUE(world.web->WalkLoginTokens([&](const LoginTokenView& token) {
    EXPECT_EQ(token.last_use, 1000);
    EXPECT_FALSE(token.session_expiry.has_value());
    seen.push_back(*token.user);
    // Returning true asks the walk to remove the token. Anna and cyril go, while bert gets false
    // and stays, which leaves a count of 1.
    return *token.user != "bert";
  }));
  // Sorted first, so the test does not depend on the order in which the walk visits the tokens.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"anna", "bert", "cyril"}));
  EXPECT_EQ(tokens.Count(), 1U);
  seen.clear();
  EXPECT_TRUE(world.web->WalkLoginTokens([&](const LoginTokenView& token) {
    seen.push_back(*token.user);
    return false;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"bert"});
}

}  // namespace
}  // namespace vantorel
