// The housekeeping loop with a short wait, fake instances and a fake core
// database: when it ends, when it runs its quiet pass, and how soon it tries
// a lost core database again.
#include "server/housekeeping/housekeeping_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "housekeeping_fakes.h"
#include "server/housekeeping/listener_workers.h"
#include "server_core/net/http_client_connection.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using std::chrono::milliseconds;
using test_support::FakeHousekeeping;
using test_support::FakeStatistics;

constexpr uint8_t kServiceStart = kProcessFlagsAtStart;
constexpr uint8_t kConsoleStart = kProcessFlagsAtStart | kProcessConsoleMode;
constexpr uint32_t kShortWait = 20;
constexpr uint32_t kLongWait = 300000;

// Runs the loop of `world` on a thread of its own.
class LoopThread {
 public:
  explicit LoopThread(FakeHousekeeping& world)
      : context_(world.Context()), thread_([this] { (void)RunHousekeepingLoop(context_); }) {}
  ~LoopThread() {
    if (thread_.joinable()) thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  void Join() { thread_.join(); }

 private:
  HousekeepingContext context_;
  std::thread thread_;
};

// Polls `condition` for up to 10 s.
template <typename Condition>
bool LoopEventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// Sets the loop's event once it exists.
void Wake(FakeHousekeeping& world) {
  ASSERT_TRUE(LoopEventually([&] { return world.event.Exists(); }));
  world.event.Set();
}

TEST(HousekeepingLoopTest, WithoutAnInstanceEndsAfterItsIdleWaits) {
  struct Case {
    const char* what;
    uint8_t flags;
    int idle_waits;
  };
  const Case cases[] = {{"console run", kConsoleStart, 2}, {"service", kServiceStart, 8}};
  for (const Case& c : cases) {
    FakeHousekeeping world({"A"}, c.flags, kShortWait);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunHousekeepingLoop(world.Context()), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(c.idle_waits * kShortWait)) << c.what;
    // Every idle wait but the last ends with the core-database check.
    EXPECT_EQ(world.core.checks.load(), c.idle_waits - 1) << c.what;
    EXPECT_EQ(world.http.renewals.load(), 0) << c.what << ": no quiet pass before an instance was live";
    EXPECT_EQ(world.registry.target, -1) << c.what;
    EXPECT_NE(world.flags.load() & kProcessHousekeepingToEnd, 0) << c.what;
    EXPECT_EQ(world.flags.load() & kProcessCoreDbNotConnected, 0) << c.what;
    EXPECT_FALSE(world.event.Exists()) << c.what;
    EXPECT_TRUE(world.core.closed.load()) << c.what;
  }
}

TEST(HousekeepingLoopTest, WokenWithoutALiveInstanceEndsAtOnce) {
  struct Case {
    const char* what;
    uint8_t flags;
  };
  const Case cases[] = {{"before any instance was seen", kConsoleStart},
                        {"after an instance was seen", kConsoleStart & ~kProcessNoInstanceSeenLive},
                        {"as a service", kServiceStart}};
  for (const Case& c : cases) {
    FakeHousekeeping world({"A"}, c.flags, kLongWait);
    const auto start = std::chrono::steady_clock::now();
    LoopThread loop(world);
    Wake(world);
    loop.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(world.countdown.load(), 0) << c.what;
    EXPECT_EQ(world.core.checks.load(), 0) << c.what;
  }
}

TEST(HousekeepingLoopTest, AnInstanceSeenLiveAndThenGoneEndsTheLoopAtTheNextWake) {
  FakeHousekeeping world({"A", "B"}, kConsoleStart, kShortWait, "meminfo_quarter_free");
  FakeStatistics instance;
  ASSERT_TRUE(world.Claim("A", instance));
  LoopThread loop(world);
  // Seen live at the first time-out; then quiet passes follow.
  ASSERT_TRUE(LoopEventually([&] { return (world.flags.load() & kProcessNoInstanceSeenLive) == 0; }));
  ASSERT_TRUE(LoopEventually([&] { return world.http.reaps.load() > 0 && instance.budget_calls > 0; }));
  EXPECT_EQ(world.countdown.load(), 0);
  // The memory pass made the wait 75 s: only the wake can end the loop soon.
  ASSERT_TRUE(LoopEventually([&] { return world.wait.load() == 75000u; }));
  world.table.ReleaseInstanceSlot(AsInstance(instance));
  const auto released = std::chrono::steady_clock::now();
  world.event.Set();
  loop.Join();
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));
  EXPECT_NE(world.registry.target, -1);
}

TEST(HousekeepingLoopTest, TheConnectionPoolsAgingPassLowersTheWait) {
  FakeHousekeeping world({"A"}, kConsoleStart, kShortWait, "meminfo_quarter_free");
  // A parked connection last used 590 s ago falls due in 10 s.
  HttpClientPool pool(HttpPoolTiming{[] { return static_cast<int64_t>(std::time(nullptr)) - 590; }, [](uint32_t) {}});
  pool.Release("http://idle.test", std::make_unique<HttpClientConnection>(&pool, 80, nullptr, nullptr));
  PoolAgingMaintenance aging(pool, world.wait);
  world.http_override = &aging;
  FakeStatistics instance;
  ASSERT_TRUE(world.Claim("A", instance));
  LoopThread loop(world);
  // The memory pass sets 75 s; the aging pass lowers it to what is due.
  ASSERT_TRUE(LoopEventually([&] { return instance.budget_calls > 0; }));
  ASSERT_TRUE(LoopEventually([&] { return world.wait.load() >= 1000u && world.wait.load() <= 10000u; }))
      << world.wait.load();
  world.table.ReleaseInstanceSlot(AsInstance(instance));
  world.event.Set();
  loop.Join();
}

TEST(HousekeepingLoopTest, RunsOneForcedCertificatePassAsItStarts) {
  FakeHousekeeping world({"A"}, kConsoleStart, kLongWait);
  LoopThread loop(world);
  // Before any instance is live and before the first wait has ended.
  ASSERT_TRUE(LoopEventually([&] { return world.http.forced_renewals.load() == 1; }));
  EXPECT_EQ(world.http.renewals.load(), 0);
  Wake(world);
  loop.Join();
  EXPECT_EQ(world.http.forced_renewals.load(), 1);
}

TEST(HousekeepingLoopTest, NoQuietPassRunsWhileNoInstanceWasLive) {
  FakeHousekeeping world({"A"}, kServiceStart, kShortWait);
  LoopThread loop(world);
  // Four idle time-outs: the countdown counts them, nothing else runs.
  ASSERT_TRUE(
      LoopEventually([&] { return ((world.countdown.load() & kExitCountdownMask) >> kExitCountdownShift) >= 4; }));
  EXPECT_EQ(world.http.renewals.load(), 0);
  EXPECT_EQ(world.memory_status.system.total_physical, 0u);
  loop.Join();  // ends by itself at the eighth
}

TEST(HousekeepingLoopTest, ALostCoreDatabaseIsTriedAgainWithinASecondWhileAnInstanceIsLive) {
  // All memory free: the memory pass sets the wait to 300 s each time.
  FakeHousekeeping world({"A"}, kConsoleStart, kLongWait, "meminfo_all_free");
  FakeStatistics instance;
  ASSERT_TRUE(world.Claim("A", instance));
  LoopThread loop(world);
  Wake(world);
  ASSERT_TRUE(LoopEventually([&] { return (world.flags.load() & kProcessNoInstanceSeenLive) == 0; }));
  ASSERT_EQ(world.core.Attempts().size(), 1u);  // the start's opening, which worked

  world.core.reachable = false;
  world.event.Set();  // the next pass finds the connection gone
  ASSERT_TRUE(LoopEventually([&] { return world.core.Attempts().size() >= 4; }));
  const auto attempts = world.core.Attempts();
  for (std::size_t i = 2; i < attempts.size(); ++i) {
    EXPECT_LT(attempts[i] - attempts[i - 1], milliseconds(1000 + 400)) << "attempt " << i;
  }
  // The quiet passes between the attempts ran their memory pass.
  EXPECT_GT(instance.budget_calls, 0);

  world.core.reachable = true;
  ASSERT_TRUE(LoopEventually([&] { return world.wait.load() == kLongWait; }));
  world.table.ReleaseInstanceSlot(AsInstance(instance));
  world.event.Set();
  loop.Join();
}

TEST(HousekeepingLoopTest, AFailedOpeningBeforeAnyInstanceWasLiveKeepsTheWait) {
  FakeHousekeeping world({"A"}, kConsoleStart, 200);
  world.core.reachable = false;
  LoopThread loop(world);
  loop.Join();  // two idle waits of 200 ms
  EXPECT_EQ(world.wait.load(), 200u);
  EXPECT_EQ(world.core.Attempts().size(), 2u);  // the start, and after the first idle wait
}

}  // namespace
}  // namespace vantorel
