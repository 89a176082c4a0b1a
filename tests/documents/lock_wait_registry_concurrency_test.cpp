// Real threads in a lock cycle: each holds its own test lock and blocks on
// its neighbour's, checking the registry between tries as the document store
// does. Exactly one of them backs off; the others then get their locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "documents/lock_wait_registry.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

// A lock that tells who holds it.
class OwnedLock {
 public:
  bool TryLock(uint32_t me) {
    uint32_t expected = 0;
    return owner_.compare_exchange_strong(expected, me);
  }
  void Unlock() { owner_.store(0); }
  uint32_t Owner() const { return owner_.load(); }

 private:
  std::atomic<uint32_t> owner_{0};
};

TEST(LockWaitRegistryConcurrency, ExactlyOneThreadOfACycleBacksOff) {
  for (const std::size_t count : {2u, 3u, 5u}) {
    SCOPED_TRACE(count);
    LockWaitRegistry registry;
    std::vector<OwnedLock> locks(count);
    std::atomic<std::size_t> holding{0};
    std::atomic<int> backed_off{0};
    std::atomic<int> completed{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        const uint32_t me = NSquemot::CurrentThreadId();
        std::atomic<uint8_t> back_off{0};
        EXPECT_TRUE(registry.RegisterLockWaiter(me, &back_off));
        ASSERT_TRUE(locks[i].TryLock(me));
        holding.fetch_add(1);
        while (holding.load() < count) std::this_thread::yield();  // the cycle is closed
        OwnedLock& wanted = locks[(i + 1) % count];
        bool gave_up = false;
        while (!wanted.TryLock(me)) {
          const uint32_t owner = wanted.Owner();
          if (owner == 0) continue;
          if (registry.CheckLockWait(me, owner)) {
            gave_up = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (gave_up) {
          backed_off.fetch_add(1);
          (void)registry.ClearLockWait(me);  // whether an entry was left does not matter here
        } else {
          completed.fetch_add(1);
          wanted.Unlock();
        }
        EXPECT_TRUE(registry.UnregisterLockWaiter(me));
        locks[i].Unlock();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(backed_off.load(), 1);
    EXPECT_EQ(completed.load(), static_cast<int>(count) - 1);
  }
}

}  // namespace
}  // namespace vantorel
