// The deferred logon removals beside a lock that their readiness check
// waits for: a thread holding that lock can still count and defer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "server/instance/deferred_logon_removals.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// The main loop's pass waits for the main connection's lock inside `ready`
// while a request thread holding that lock counts or defers: both must go on.
TEST(DeferredLogonRemovalsConcurrency, AHolderOfTheReadinessLockCountsAndDefersWhileAPassWaitsForIt) {
  DeferredLogonRemovals removals;
  removals.Defer(7, 70);
  std::mutex connection_lock;  // stands for the main connection's lock
  std::unique_lock<std::mutex> held(connection_lock);

  std::atomic<bool> waiting{false};
  std::thread pass([&] {
    removals.RemoveEach(
        [&] {
          waiting.store(true);
          connection_lock.lock();
          return true;
        },
        [](int32_t, int64_t) { return true; });
    connection_lock.unlock();
  });
  while (!waiting.load()) std::this_thread::yield();

  // Bounded, so that a regression fails instead of hanging: the lock is
  // released after the wait either way and the pass then ends.
  auto counted = std::async(std::launch::async, [&] {
    const std::size_t count = removals.Count();
    removals.Defer(8, 80);
    return count;
  });
  const bool answered = counted.wait_for(20s) == std::future_status::ready;
  held.unlock();
  pass.join();
  EXPECT_TRUE(answered) << "counting waited for the pass";
  EXPECT_EQ(counted.get(), 1U);
  // Both keys were kept before the pass took the word: it removed both.
  EXPECT_EQ(removals.Count(), 0U);
}

}  // namespace
}  // namespace vantorel
