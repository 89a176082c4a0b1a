// The worker pool under load and while clients stall: many parallel
// connections on descriptors above 1024, a stalled head that must not hold
// up writers or other clients, and the cap on serving workers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread/thread_registry.h"
#include "server_core/web_site/default_bindings.h"
#include "worker_test_support.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test_support::RawClient;
using test_support::StubSite;
using test_support::WorkerPool;

int CountEntries(const char* directory) {
  DIR* listing = opendir(directory);
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(listing);
  return count - 1;  // the listing's own descriptor or nothing; constant either way
}

// Opens `count` connections to 127.0.0.1:`port` at once, sends one request
// on each and waits for all answers; prints "answered <n>" with the count of
// 200 answers.
constexpr const char* kParallelClient = R"(
import asyncio, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
async def one():
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection('127.0.0.1', port), 90)
        writer.write(b'GET / HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n')
        await writer.drain()
        data = await asyncio.wait_for(reader.read(), 120)
        writer.close()
        if data.startswith(b'HTTP/1.1 200'):
            return True
        print('failed:', data[:40], file=sys.stderr)
    except (OSError, asyncio.TimeoutError) as error:
        print('failed:', repr(error), file=sys.stderr)
    return False
async def main():
    results = await asyncio.gather(*(one() for _ in range(count)))
    print('answered', sum(results))
asyncio.run(main())
)";

TEST(WorkerLoadTest, FiveHundredParallelConnectionsOnHighDescriptorsAreAllAnsweredWithoutLeaks) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 4096) GTEST_SKIP() << "hard descriptor limit too low";
  files.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  // Every descriptor the server opens from here on lies above 1024.
  std::vector<int> fillers;
  while (fillers.empty() || fillers.back() < 1100) {
    const int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    fillers.push_back(filler);
  }

  StubSite site("site");
  site.AddHost("site.test");
  // Every connection is held until all are served at once; the cap (from
  // the machine's thread limit otherwise) leaves room for them.
  site.hold = true;
  ASSERT_EQ(setenv(kWorkerCapVariable, "1000", 1), 0);
  const int port = NSquemot::test_support::FreeLoopbackPort();
  {
    WorkerPool pool;
    ASSERT_TRUE(pool.OpenPlain(site, port));
    pool.registry->LockRead();
    const int listener =
        pool.registry->FindListener(test_support::NetworkPort(port), test_support::LoopbackIp())->Socket()->Handle();
    pool.registry->UnlockRead();
    EXPECT_GT(listener, 1024);
    ASSERT_TRUE(pool.Start());
    ListenerRegistry& registry = *pool.registry;
    const int32_t target = registry.WorkerLimit() + 1;  // the turn holder and the waiting ones
    ASSERT_TRUE(WorkerPool::WaitFor([&] { return registry.WorkerThreadCount().load() == target; }, 5s));
    // Threads the sanitizers start for themselves would blur a count of the
    // process's threads: the registry of started threads counts ours, and
    // only the pool starts threads here.
    ASSERT_TRUE(WorkerPool::WaitFor(
        [&] { return static_cast<int32_t>(NSquemot::RegisteredThreadCount()) == registry.WorkerThreadCount().load(); },
        5s));
    const int descriptors_before = CountEntries("/proc/self/fd");

    const test_support::TemporaryDirectory directory;
    NSquemot::test_support::ChildProcess client(
        {"/usr/bin/python3", "-c", kParallelClient, std::to_string(port), "500"}, directory / "client.log");
    ASSERT_TRUE(client.Started());
    EXPECT_TRUE(WorkerPool::WaitFor([&] { return site.served.load() >= 500; }, 180s));
    EXPECT_GE(site.active_connections.load(), 500);
    EXPECT_GE(registry.ServingWorkerCount().load(), 500);
    site.hold = false;
    EXPECT_EQ(client.WaitExit(300s), 0) << client.Output();
    EXPECT_NE(client.Output().find("answered 500"), std::string::npos) << client.Output();
    EXPECT_EQ(site.served.load(), 500);
    EXPECT_EQ(site.connection_total.load(), static_cast<uint64_t>(site.served.load()));

    EXPECT_TRUE(WorkerPool::WaitFor(
        [&] {
          return registry.ServingWorkerCount().load() == 0 && registry.WorkerThreadCount().load() <= target &&
                 static_cast<int32_t>(NSquemot::RegisteredThreadCount()) == registry.WorkerThreadCount().load() &&
                 CountEntries("/proc/self/fd") == descriptors_before;
        },
        10s))
        << "workers " << registry.WorkerThreadCount().load() << " of " << target << ", threads "
        << NSquemot::RegisteredThreadCount() << ", descriptors " << CountEntries("/proc/self/fd") << " (before "
        << descriptors_before << ")";
    EXPECT_EQ(site.active_connections.load(), 0);
    registry.CloseSiteListeners(&site);
  }
  for (const int filler : fillers) close(filler);
  ASSERT_EQ(unsetenv(kWorkerCapVariable), 0);
}

TEST(WorkerLockTest, AStalledHeadHoldsUpNeitherASiteStopNorTheNextClient) {
  StubSite site("site");
  site.AddHost("site.test");
  StubSite other("other");
  other.AddHost("other.test");
  const int port = NSquemot::test_support::FreeLoopbackPort();
  const int other_port = NSquemot::test_support::FreeLoopbackPort();
  WorkerPool pool;
  ASSERT_TRUE(pool.OpenPlain(site, port));
  ASSERT_TRUE(pool.OpenPlain(other, other_port));
  ASSERT_TRUE(pool.Start());

  RawClient stalled(port);
  ASSERT_TRUE(stalled.Connected());
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(300ms);  // the worker now waits for the rest of the head

  RawClient next(port);
  ASSERT_TRUE(next.Connected());
  ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n"));
  bool closed = false;
  EXPECT_EQ(test_support::StatusOf(next.ReadToClose(5s, &closed)), 200);
  EXPECT_TRUE(closed);

  // Stopping a site takes the registry's write lock.
  const auto start = std::chrono::steady_clock::now();
  pool.registry->CloseSiteListeners(&other);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

  ASSERT_TRUE(stalled.Send("st: site.test\r\n\r\n"));
  EXPECT_EQ(test_support::StatusOf(stalled.ReadToClose(5s, &closed)), 200);
  pool.registry->CloseSiteListeners(&site);
}

TEST(WorkerCapTest, AConnectionOverTheCapGetsABare503AtOnce) {
  ASSERT_EQ(setenv(kWorkerCapVariable, "4", 1), 0);
  StubSite site("site");
  site.AddHost("site.test");
  site.hold = true;
  const int port = NSquemot::test_support::FreeLoopbackPort();
  {
    WorkerPool pool;
    ASSERT_TRUE(pool.OpenPlain(site, port));
    ASSERT_TRUE(pool.Start());
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(held.back()->Connected());
      ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n"));
    }
    ASSERT_TRUE(WorkerPool::WaitFor([&] { return site.served.load() == 4; }, 5s));

    RawClient fifth(port);
    ASSERT_TRUE(fifth.Connected());
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    const std::string answer = fifth.ReadToClose(5s, &closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(test_support::StatusOf(answer), 503) << answer;
    EXPECT_TRUE(test_support::HeadAlone(answer)) << answer;

    site.hold = false;
    for (const auto& client : held) EXPECT_EQ(test_support::StatusOf(client->ReadToClose(5s)), 200);
    EXPECT_EQ(site.served.load(), 4);
    pool.registry->CloseSiteListeners(&site);
  }
  ASSERT_EQ(unsetenv(kWorkerCapVariable), 0);
}

// Workers waiting for the turn above a target that fell (after a burst, or
// when the housekeeping loop lowers it) retire instead of waiting for good.
TEST(WorkerIdleTest, WaitingWorkersAboveALoweredTargetRetire) {
  StubSite site("site");
  site.AddHost("site.test");
  site.workers = 8;
  const int port = NSquemot::test_support::FreeLoopbackPort();
  WorkerPool pool;
  ASSERT_TRUE(pool.OpenPlain(site, port));
  ASSERT_TRUE(pool.Start());
  ASSERT_TRUE(WorkerPool::WaitFor([&] { return pool.registry->WaitingWorkerCount().load() >= 8; }, 5s));
  pool.registry->SetIdleWorkerTarget(2);
  // The target waiting, and the one holding the turn.
  EXPECT_TRUE(WorkerPool::WaitFor([&] { return pool.registry->WorkerThreadCount().load() <= 3; }, 5s))
      << pool.registry->WorkerThreadCount().load();
  EXPECT_GE(pool.registry->WaitingWorkerCount().load(), 1);
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n"));
  EXPECT_EQ(test_support::StatusOf(client.ReadToClose(5s)), 200);
  pool.registry->CloseSiteListeners(&site);
}

// A worker that has served its connection waits for the turn again: one
// connection after another, and a few clients at once, are served by a
// handful of threads, not a thread each.
TEST(WorkerReuseTest, ServedWorkersTakeTheNextConnections) {
  StubSite site("site");
  site.AddHost("site.test");
  site.workers = 2;
  site.delay = 0ms;
  const int port = NSquemot::test_support::FreeLoopbackPort();
  WorkerPool pool;
  ASSERT_TRUE(pool.OpenPlain(site, port));
  ASSERT_TRUE(pool.Start());
  constexpr int kConnections = 100;
  for (int i = 0; i < kConnections; ++i) {
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n")) << i;
    ASSERT_EQ(test_support::StatusOf(client.ReadToClose(30s)), 200) << i;
  }
  // A worker late back lets a new one start now and then, and on a busy
  // machine (a load of twenty on eight processors) that is every fourth
  // connection or so; a thread per connection would be a hundred.
  EXPECT_LE(site.serving_threads.load(), kConnections / 2);

  std::vector<std::thread> clients;
  clients.reserve(4);
  std::atomic<int> answered{0};
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kConnections / 4; ++i) {
        RawClient client(port);
        if (client.Send("GET / HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n") &&
            test_support::StatusOf(client.ReadToClose(30s)) == 200) {
          answered.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), kConnections);
  // Counted over both rounds: a thread per connection would be two hundred.
  EXPECT_LE(site.serving_threads.load(), kConnections * 3 / 4);
  // Back to the target once the clients are gone: two waiting, one holding
  // the turn.
  EXPECT_TRUE(WorkerPool::WaitFor([&] { return pool.registry->WorkerThreadCount().load() <= 3; }, 30s))
      << pool.registry->WorkerThreadCount().load();
  pool.registry->CloseSiteListeners(&site);
}

// A listener closed while a worker polls it gives its port back at once: the
// same port opens again straight away, round after round, and each round's
// connection reaches a worker on the new socket. Checked for a site's
// listener and for the default listeners an order opens without a site.
TEST(WorkerListenerReopenTest, AClosedListenersPortOpensAgainAtOnce) {
  struct ReopenCase {
    const char* name;
    bool default_listeners;
    int status;  // what a request for site.test gets while it is open
  };
  const ReopenCase cases[] = {
      {"site listener", false, 200},
      // No site serves the default listeners: a named request gets a bare 503.
      {"default listeners", true, 503},
  };
  for (const ReopenCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    StubSite site("site");
    site.AddHost("site.test");
    site.delay = 0ms;
    // A site that stays open elsewhere keeps the workers polling between
    // the rounds, as the sites of a running server do.
    StubSite resident("resident");
    resident.AddHost("resident.test");
    const int port = NSquemot::test_support::FreeLoopbackPort();
    ASSERT_EQ(setenv(kDefaultHttpPortVariable, std::to_string(port).c_str(), 1), 0);
    WorkerPool pool;
    ASSERT_TRUE(pool.OpenPlain(resident, NSquemot::test_support::FreeLoopbackPort()));
    ASSERT_TRUE(pool.Start());
    ListenerRegistry& registry = *pool.registry;
    const auto open = [&] {
      if (entry.default_listeners) return registry.OpenSiteListeners(nullptr, true, false);
      site.plain = test_support::Bindings(test_support::LoopbackIp(), port);
      return registry.OpenSiteListeners(&site, true, false);
    };
    const auto close = [&] { registry.CloseSiteListeners(entry.default_listeners ? nullptr : &site); };

    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(open());
      {
        RawClient client(port);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(test_support::StatusOf(client.ReadToClose(5s)), entry.status);
      }
      // The next poll of a worker is already on this listener.
      close();
      // Nothing listens any more: the connect is refused, not queued.
      EXPECT_FALSE(RawClient(port).Connected());
    }
    registry.CloseSiteListeners(&resident);
    ASSERT_EQ(unsetenv(kDefaultHttpPortVariable), 0);
  }
}

}  // namespace
}  // namespace vantorel
