// A bounded soak of a site under hostile clients on loopback: heads that
// trickle in, clients that never read, bodies announced at the largest
// length and barely sent, all renewed as the server drops them, while a
// client from another address fetches a page again and again. The fetches
// must keep being answered at once, the memory must stay bounded, and the
// worker threads must return to their target afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_core/settings/settings_flags.h"
#include "web/request/request_limits.h"
#include "web/workers/http_worker.h"
#include "web_site_fixture.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::RawClient;
using test_support::SiteWorld;
using test_support::StatusOf;
using test_support::WorkerPool;

// Thirty seconds keep the run within the CI budget; the mix repeats every
// few seconds, so a longer run adds rounds, not cases.
constexpr auto kSoakLength = seconds(30);
constexpr auto kTick = milliseconds(100);
constexpr uint32_t kOtherAddress = 0x7F000002;  // 127.0.0.2
constexpr int64_t kResidentGrowthLimit = int64_t{100} << 20;

int64_t SoakResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  int64_t resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// One kind of hostile client kept at `count` connections: each opens with
// `opening`, then sends `drip` every `drip_every` ticks; a connection the
// server closes is replaced.
struct HostileKind {
  const char* name;
  int count;
  std::string opening;
  std::string drip;
  int drip_every;
  bool small_receive_buffer;
  std::vector<std::unique_ptr<RawClient>> clients;
  int replaced = 0;
};

// The head deadline shortened for the run, so that trickling heads are
// dropped and replaced several times.
class SoakEnvironment {
 public:
  SoakEnvironment() { setenv(kHeadDeadlineVariable, "3000", 1); }
  ~SoakEnvironment() { unsetenv(kHeadDeadlineVariable); }
  SoakEnvironment(const SoakEnvironment&) = delete;
  SoakEnvironment& operator=(const SoakEnvironment&) = delete;
};

TEST(HostileClientsSoak, NormalFetchesKeepBeingAnsweredWithBoundedMemoryAndThreads) {
  const SoakEnvironment environment;
  WorkerPool pool;
  SiteWorld world(true, pool.registry.get());
  const uint16_t port = test_support::FreeLoopbackPort();
  world.settings->host_table["*"].accepted = true;
  world.settings->port = port;
  world.settings->sport = 0;
  world.settings->ips = std::set<std::string>{"127.0.0.1"};
  world.settings->keepalive_timeout = 2;
  world.settings->SetFlag(flag::allowguest, true);
  ASSERT_FALSE(world.directory.Write("page.htm", "<html>the page</html>\n").empty());
  ASSERT_FALSE(world.directory.Write("large.bin", std::string(std::size_t{8} << 20, 'L')).empty());
  ASSERT_TRUE(world.web->SetUpListeners());
  ASSERT_TRUE(pool.Start());

  HostileKind kinds[] = {
      {"trickling head", 40, "GET /page.htm HTTP/1.1\r\n", "X", 10, false, {}},
      {"reads nothing", 5, "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", "", 0, true, {}},
      {"largest body, barely sent",
       20,
       "POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kRequestBodyLimit) + "\r\n\r\n",
       std::string(1024, 'b'),
       10,
       false,
       {}},
  };
  const auto open = [&](HostileKind& kind) {
    auto client = std::make_unique<RawClient>(port);
    if (kind.small_receive_buffer) {
      const int small = 4096;
      setsockopt(client->Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    (void)client->Send(kind.opening);
    return client;
  };

  // The normal client, from another address, on a thread of its own.
  std::atomic<bool> soaking{true};
  std::atomic<int> fetched{0};
  std::atomic<int> failed{0};
  std::atomic<int64_t> slowest_ms{0};
  std::thread normal([&] {
    while (soaking.load()) {
      const auto start = std::chrono::steady_clock::now();
      RawClient client(port, kOtherAddress);
      const bool sent = client.Send("GET /page.htm HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
      const std::string answer = client.ReadToClose(milliseconds(5000));
      const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (sent && StatusOf(answer) == 200 && answer.ends_with("<html>the page</html>\n")) {
        fetched.fetch_add(1);
      } else {
        failed.fetch_add(1);
      }
      if (took > slowest_ms.load()) slowest_ms.store(took);
      std::this_thread::sleep_for(kTick);
    }
  });

  const int64_t resident_before = SoakResidentBytes();
  int64_t resident_peak = resident_before;
  const auto soak_end = std::chrono::steady_clock::now() + kSoakLength;
  for (int tick = 0; std::chrono::steady_clock::now() < soak_end; ++tick) {
    for (HostileKind& kind : kinds) {
      while (static_cast<int>(kind.clients.size()) < kind.count) kind.clients.push_back(open(kind));
      for (std::unique_ptr<RawClient>& client : kind.clients) {
        bool closed = false;
        if (!kind.small_receive_buffer) (void)client->TakeArrived(&closed);
        if (closed) {
          client = open(kind);
          ++kind.replaced;
        } else if (kind.drip_every != 0 && tick % kind.drip_every == 0) {
          (void)client->Send(kind.drip);
        }
      }
    }
    // A client that reads nothing is known gone once the server has given
    // it up: its connection count falls. Renew them all now and then.
    if (tick % 50 == 49) {
      kinds[1].clients.clear();
      kinds[1].replaced += kinds[1].count;
    }
    resident_peak = std::max(resident_peak, SoakResidentBytes());
    std::this_thread::sleep_for(kTick);
  }
  soaking.store(false);
  normal.join();
  for (HostileKind& kind : kinds) kind.clients.clear();

  EXPECT_GT(fetched.load(), 50);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LT(slowest_ms.load(), 2000);
  EXPECT_LT(resident_peak - resident_before, kResidentGrowthLimit) << resident_peak - resident_before;
  // Trickling heads were cut off and renewed several times over.
  EXPECT_GE(kinds[0].replaced, kinds[0].count * 3) << kinds[0].replaced;
  // Every connection ends, and the workers fall back to their target: the
  // idle ones it asks for and the one holding the accept turn.
  EXPECT_TRUE(WorkerPool::WaitFor([&] { return world.web->active_connections.load() == 0; }, milliseconds(15000)));
  EXPECT_TRUE(
      WorkerPool::WaitFor([&] { return pool.registry->WorkerThreadCount().load() <= pool.registry->WorkerLimit() + 1; },
                          milliseconds(10000)))
      << pool.registry->WorkerThreadCount().load() << " threads for a target of " << pool.registry->WorkerLimit();
  world.web->Stop();
}

}  // namespace
}  // namespace vantorel
