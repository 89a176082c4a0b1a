#include "foundation/sync/recursive_spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/sync/basic_lock.h"
#include "foundation/thread/current_thread.h"

namespace NSquemot {
namespace {

TEST(RecursiveSpinLock, OwnerReentersAndOnlyTheOwnerUnlocks) {
  RecursiveSpinLock lock;
  EXPECT_TRUE(lock.Lock());
  EXPECT_FALSE(lock.Lock());
  EXPECT_EQ(lock.Count(), 2);
  std::thread([&] { EXPECT_FALSE(lock.Unlock()); }).join();
  EXPECT_EQ(lock.Count(), 2);
  EXPECT_EQ(lock.Owner(), CurrentThreadId());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.Owner(), CurrentThreadId());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.Owner(), 0u);
  EXPECT_FALSE(lock.Unlock());
}

TEST(RecursiveSpinLock, TakeOverIfOwnerDead) {
  struct Case {
    const char* name;
    bool ownerHolds;
    bool ownerEnded;
    bool takenOver;
    uint16_t countAfter;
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
      if (c.ownerHolds) {
        lock.Lock();
        lock.Lock();
      }
      held.store(true);
      while (!end.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    if (c.ownerEnded) {
      end.store(true);
      owner.join();
      // The kernel may list an ended thread for a moment after the join.
      while (ThreadExists(lock.Owner())) std::this_thread::yield();
    }
    EXPECT_EQ(lock.TakeOverIfOwnerDead(), c.takenOver);
    EXPECT_EQ(lock.Count(), c.countAfter);
    EXPECT_EQ(lock.Owner() == CurrentThreadId(), c.takenOver);
    if (c.takenOver) {
      for (uint16_t i = 0; i < c.countAfter; ++i) EXPECT_TRUE(lock.Unlock());
      EXPECT_EQ(lock.Owner(), 0u);
    }
    if (!c.ownerEnded) {
      end.store(true);
      owner.join();
    }
  }
}

TEST(ConcurrentSpinLocks, ExclusiveUnderContention) {
  BasicLock basic;
  ListSpinWord list;
  RecursiveSpinLock recursive;
  int64_t basicCounter = 0, listCounter = 0, recursiveCounter = 0;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        basic.Lock();
        ++basicCounter;
        basic.Unlock();
        {
          ListSpinHold hold(list);
          ++listCounter;
        }
        recursive.Lock();
        recursive.Lock();
        ++recursiveCounter;
        EXPECT_TRUE(recursive.Unlock());
        EXPECT_TRUE(recursive.Unlock());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(basicCounter, 160000);
  EXPECT_EQ(listCounter, 160000);
  EXPECT_EQ(recursiveCounter, 160000);
}

TEST(BasicLock, TryLockAndWait) {
  BasicLock lock;
  EXPECT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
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
