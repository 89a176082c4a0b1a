// Threads handing wakes to each other through events; also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace NSquemot {
namespace {

constexpr int kPairs = 4;  // eight threads
constexpr int kRounds = 100000;
// Far above any scheduling delay: a wait that runs out is a lost wake-up.
constexpr uint32_t kLostWakeUp = 20000;

TEST(EventConcurrencyTest, NoWakeUpIsLostBetweenEightThreads) {
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  std::vector<EventPtr> pings, pongs;
  for (int pair = 0; pair < kPairs; ++pair) {
    pings.push_back(Event::Create(EventReset::kAuto));
    pongs.push_back(Event::Create(EventReset::kAuto));
  }
  for (int pair = 0; pair < kPairs; ++pair) {
    Event& ping = *pings[pair];
    Event& pong = *pongs[pair];
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds && lost.load() == 0; ++round) {
        ping.Set();
        if (!pong.Wait(kLostWakeUp)) ++lost;
      }
    });
    // The other side waits through WaitAny, with an idle event before the
    // one it is woken by.
    threads.emplace_back([&] {
      Event idle(EventReset::kManual);
      Event* const events[] = {&idle, &ping};
      for (int round = 0; round < kRounds && lost.load() == 0; ++round) {
        if (WaitAny(events, kLostWakeUp) != 1) ++lost;
        pong.Set();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0);
}

TEST(EventConcurrencyTest, SettersAndResettersLeaveWaitersConsistent) {
  // Many setters on one auto event: every wake taken is matched by a set, and
  // a set with a waiter present is never left unnoticed.
  Event event(EventReset::kAuto);
  std::atomic<int> sets{0};
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds / 10; ++round) {
        event.Set();
        ++sets;
      }
    });
  }
  std::vector<std::thread> waiters;
  waiters.reserve(4);
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      while (!done.load()) {
        if (event.Wait(10)) ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  while (event.IsSet()) std::this_thread::yield();
  done = true;
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_GE(taken.load(), 1);
  EXPECT_LE(taken.load(), sets.load());
  EXPECT_FALSE(event.IsSet());
}

// Setting an auto-reset event wakes one waiter. When that waiter takes
// another of its events instead, the wake goes on to the waiter behind it.
TEST(EventConcurrencyTest, AWakeNotTakenGoesOnToTheNextWaiter) {
  for (int round = 0; round < 20; ++round) {
    Event stop(EventReset::kManual);
    Event turn(EventReset::kAuto);
    std::atomic<int> behind{-2};
    std::atomic<int> front{-2};
    std::thread behind_thread([&] {
      Event* const events[] = {&turn};
      behind = WaitAny(events, kLostWakeUp);
    });
    while (turn.WaiterCount() < 1) std::this_thread::yield();
    // The later waiter is the one a Set wakes first.
    std::thread front_thread([&] {
      Event* const events[] = {&stop, &turn};
      front = WaitAny(events, kLostWakeUp);
    });
    while (turn.WaiterCount() < 2) std::this_thread::yield();
    stop.Set();
    turn.Set();
    front_thread.join();
    behind_thread.join();
    EXPECT_EQ(front.load(), 0) << round;
    EXPECT_EQ(behind.load(), 0) << round << ": the turn was left set with a waiter asleep";
    EXPECT_FALSE(turn.IsSet());
  }
}

}  // namespace
}  // namespace NSquemot
