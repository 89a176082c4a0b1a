// The bound on transformations running at once: no more than its units
// inside, no waiting thread left out for good, a thread that holds a pass
// never waits for itself, and the count follows the processors the server
// may run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "services/xslt_run_gate.h"

namespace vantorel {
namespace {

using std::chrono::milliseconds;

// Enters `gate` on a thread of its own and holds the pass until `leave` is
// set; `inside` tells whether it got in.
class GateHolder {
 public:
  explicit GateHolder(XsltRunGate& gate) {
    thread_ = std::thread([this, &gate] {
      const XsltRunGate::Pass pass = gate.Enter();
      inside_.set_value();
      leave_.get_future().wait();
    });
  }
  GateHolder(const GateHolder&) = delete;
  GateHolder& operator=(const GateHolder&) = delete;
  ~GateHolder() {
    Leave();
    thread_.join();
  }
  bool Inside(milliseconds wait) const { return entered_.wait_for(wait) == std::future_status::ready; }
  void Leave() {
    if (!left_) leave_.set_value();
    left_ = true;
  }

 private:
  std::promise<void> inside_;
  std::shared_future<void> entered_ = inside_.get_future().share();
  std::promise<void> leave_;
  bool left_ = false;
  std::thread thread_;
};

TEST(XsltRunGate, AThreadBeyondTheUnitsWaitsUntilOneLeaves) {
  for (const uint32_t units : {1U, 2U, 3U}) {
    SCOPED_TRACE(units);
    XsltRunGate gate(units);
    std::vector<std::unique_ptr<GateHolder>> holders;
    holders.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
      holders.push_back(std::make_unique<GateHolder>(gate));
      ASSERT_TRUE(holders.back()->Inside(milliseconds(5000)));
    }
    GateHolder late(gate);
    EXPECT_FALSE(late.Inside(milliseconds(150))) << "one more than the units got in";
    holders.front()->Leave();
    EXPECT_TRUE(late.Inside(milliseconds(5000))) << "the freed unit was not handed on";
  }
}

TEST(XsltRunGate, AWaitingThreadGetsInWhileAnotherKeepsLeavingAndComingStraightBack) {
  // A request thread runs transformation after transformation; it may take
  // a freed unit again before the woken waiter runs, but not for ever.
  XsltRunGate gate(1);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::promise<void> running;
  std::thread runner([&] {
    {
      const XsltRunGate::Pass pass = gate.Enter();
      running.set_value();
    }
    while (!stop.load()) {
      const XsltRunGate::Pass pass = gate.Enter();
      rounds.fetch_add(1);
    }
  });
  running.get_future().wait();
  {
    GateHolder waiter(gate);
    EXPECT_TRUE(waiter.Inside(milliseconds(5000))) << "the returning thread kept the unit for itself";
    const int while_inside = rounds.load();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(rounds.load(), while_inside) << "the returning thread ran beside the waiter";
    stop.store(true);
  }
  runner.join();
  EXPECT_GT(rounds.load(), 0);
}

TEST(XsltRunGate, AThreadHoldingAPassEntersAgainWithoutAUnitAndWithoutWaiting) {
  XsltRunGate gate(1);
  std::promise<void> release;
  std::promise<void> nested_done;
  std::promise<void> inner_left;
  std::thread owner([&] {
    const XsltRunGate::Pass outer = gate.Enter();
    {
      const XsltRunGate::Pass inner = gate.Enter();  // would wait for itself
      nested_done.set_value();
    }
    inner_left.set_value();
    release.get_future().wait();
  });
  ASSERT_EQ(nested_done.get_future().wait_for(milliseconds(5000)), std::future_status::ready)
      << "the nested entry waited for the unit its own thread holds";
  inner_left.get_future().wait();
  {
    // The inner pass gave back nothing it had not taken: the outer one
    // still keeps others out.
    GateHolder other(gate);
    EXPECT_FALSE(other.Inside(milliseconds(150)));
    release.set_value();
    EXPECT_TRUE(other.Inside(milliseconds(5000)));
  }
  owner.join();
}

TEST(XsltRunGate, ManyThreadsNeverExceedTheUnitsAndAllGetThrough) {
  constexpr uint32_t kUnits = 3;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  XsltRunGate gate(kUnits);
  std::atomic<uint32_t> inside{0};
  std::atomic<uint32_t> most{0};
  std::atomic<int> passes{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const XsltRunGate::Pass pass = gate.Enter();
        const uint32_t now = inside.fetch_add(1) + 1;
        uint32_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        inside.fetch_sub(1);
        passes.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), kUnits);
  EXPECT_EQ(passes.load(), kThreads * kRounds);
}

// Runs `work` on a thread whose affinity is the first processor of the
// caller's mask alone.
template <typename Work>
void OnOneProcessor(Work work) {
  std::thread thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
    work();
  });
  thread.join();
}

TEST(XsltRunGate, TheUnitsFollowTheProcessorsTheServerMayRunOnAlsoWhenPinnedLater) {
  OnOneProcessor([] { EXPECT_EQ(XsltRunGate().units(), 1U) << "counted the machine, not the affinity mask"; });
  XsltRunGate fixed(5);
  XsltRunGate following;
  // Pinned after the gate was made: a few thousand entries later it counts
  // the one processor left.
  OnOneProcessor([&] {
    for (int i = 0; i < 10000; ++i) {
      { const XsltRunGate::Pass pass = following.Enter(); }
      { const XsltRunGate::Pass pass = fixed.Enter(); }
    }
  });
  EXPECT_EQ(following.units(), 1U);
  EXPECT_EQ(fixed.units(), 5U) << "a gate given its units keeps them";
}

}  // namespace
}  // namespace vantorel
