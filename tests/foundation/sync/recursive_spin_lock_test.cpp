/*
 * Runs real threads against three locks: a recursive one that records its owner's thread id and
 * nesting count, a plain one, and a word held through a scoped object. Threads share the lock and
 * a few atomics with the test body through reference captures, so each thread is joined before
 * those locals go away. Flags order the steps between threads, while sleeps give a waiter time to
 * block. The long-hold test also compares processor time with elapsed time to tell sleeping from
 * spinning.
 */
#include "foundation/sync/recursive_spin_lock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/sync/basic_lock.h"
#include "foundation/thread/current_thread.h"

namespace NSquemot {
namespace {

TEST(RecursiveSpinLock, OwnerReentersAndOnlyTheOwnerUnlocks) {
  RecursiveSpinLock lock;
  EXPECT_TRUE(lock.Lock());
  // False here does not mean failure: the nested call still adds a level, as the count of 2 shows.
  // True is kept for the call that takes a free lock.
  EXPECT_FALSE(lock.Lock());
  EXPECT_EQ(lock.Count(), 2);
  std::thread([&] { EXPECT_FALSE(lock.Unlock()); }).join();
  EXPECT_EQ(lock.Count(), 2);
  EXPECT_EQ(lock.Owner(), CurrentThreadId());
  // Each level given up by the owner returns true, not just the last one. Ownership survives the
  // step from 2 to 1 and ends at 0, after which a further Unlock returns false.
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.Owner(), CurrentThreadId());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.Owner(), 0u);
  EXPECT_FALSE(lock.Unlock());
}

TEST(RecursiveSpinLock, TakeOverIfOwnerDead) {
  struct Case {
    const char* name;
    bool owner_holds;
    bool owner_ended;
    bool taken_over;
    uint16_t count_after;
  };
  const Case cases[] = {
      {"free lock: an ordinary acquisition", false, false, true, 1},
      {"owner alive", true, false, false, 2},
      {"owner ended: its nesting goes on", true, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecursiveSpinLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> end{false};
    std::thread owner([&] {
      if (c.owner_holds) {
        lock.Lock();
        lock.Lock();
      }
      // Set after both Lock calls, so the test body cannot try the takeover before the count has
      // reached 2.
      held.store(true);
      while (!end.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    if (c.owner_ended) {
      end.store(true);
      owner.join();
      // The kernel may list an ended thread for a moment after the join.
      while (ThreadExists(lock.Owner())) std::this_thread::yield();
    }
    // A takeover changes the owner but keeps the count: a dead owner's 2 levels stay 2, and the
    // new owner must unlock twice. On a free lock it counts as a first Lock, giving 1.
    EXPECT_EQ(lock.TakeOverIfOwnerDead(), c.taken_over);
    EXPECT_EQ(lock.Count(), c.count_after);
    EXPECT_EQ(lock.Owner() == CurrentThreadId(), c.taken_over);
    if (c.taken_over) {
      for (uint16_t i = 0; i < c.count_after; ++i) EXPECT_TRUE(lock.Unlock());
      EXPECT_EQ(lock.Owner(), 0u);
    }
    // The live owner spins on end and uses locals by reference, so it must be released and joined
    // before this round's variables are destroyed.
    if (!c.owner_ended) {
      end.store(true);
      owner.join();
    }
  }
}

TEST(RecursiveSpinLock, UnlockAllGivesUpEveryLevelOfTheOwnerOnly) {
  RecursiveSpinLock lock;
  EXPECT_FALSE(lock.UnlockAll());  // free: nothing to give up
  lock.Lock();
  lock.Lock();
  lock.Lock();
  std::thread([&] { EXPECT_FALSE(lock.UnlockAll()); }).join();
  EXPECT_EQ(lock.Count(), 3);
  EXPECT_TRUE(lock.UnlockAll());
  EXPECT_EQ(lock.Owner(), 0u);
  EXPECT_EQ(lock.Count(), 0);
  std::thread([&] {
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
  }).join();
}

// Measures the calling thread's own processor time, so both readings must be taken on the waiter;
// time spent asleep hardly adds to it.
int64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

TEST(RecursiveSpinLock, AWaiterSleepsThroughALongHoldAndWakesOnRelease) {
  RecursiveSpinLock lock;
  lock.Lock();
  std::atomic<bool> released{false};
  std::atomic<int64_t> waiter_cpu{0};
  std::atomic<int64_t> woke_ns{-1};
  std::thread waiter([&] {
    const int64_t cpu_before = ThreadCpuNanoseconds();
    EXPECT_TRUE(lock.Lock());
    const auto woke = std::chrono::steady_clock::now();
    waiter_cpu.store(ThreadCpuNanoseconds() - cpu_before);
    EXPECT_TRUE(released.load());
    woke_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(woke.time_since_epoch()).count());
    EXPECT_TRUE(lock.Unlock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Set before Unlock: in the reverse order the waiter could get the lock and still read false.
  released.store(true);
  // Taken before Unlock, so the measured delay covers the whole wake-up and cannot come out
  // negative.
  const auto release_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(lock.Unlock());
  waiter.join();
  // Spinning through 300 ms would cost about that much processor time.
  EXPECT_LT(waiter_cpu.load(), 60'000'000);
  const int64_t wake_delay =
      woke_ns.load() - std::chrono::duration_cast<std::chrono::nanoseconds>(release_at.time_since_epoch()).count();
  EXPECT_LT(wake_delay, 200'000'000);
}

TEST(ConcurrentSpinLocks, ExclusiveUnderContention) {
  BasicLock basic;
  ListSpinWord list;
  RecursiveSpinLock recursive;
  // Plain integers on purpose: if two threads were ever inside a lock together, lost increments
  // could leave a total below 8 * 20000 = 160000.
  int64_t basic_counter = 0, list_counter = 0, recursive_counter = 0;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        basic.Lock();
        ++basic_counter;
        basic.Unlock();
        {
          ListSpinHold hold(list);
          ++list_counter;
        }
        recursive.Lock();
        recursive.Lock();
        ++recursive_counter;
        EXPECT_TRUE(recursive.Unlock());
        EXPECT_TRUE(recursive.Unlock());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(basic_counter, 160000);
  EXPECT_EQ(list_counter, 160000);
  EXPECT_EQ(recursive_counter, 160000);
}

TEST(BasicLock, TryLockAndWait) {
  BasicLock lock;
  EXPECT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    // Wait returns once the lock is free but does not take it, so waited must still be false while
    // the test body holds the lock.
    lock.Wait();
    waited.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(waited.load());
  lock.Unlock();
  waiter.join();
  EXPECT_TRUE(waited.load());
  EXPECT_TRUE(lock.TryLock());  // Wait leaves the lock free
}

}  // namespace
}  // namespace NSquemot
