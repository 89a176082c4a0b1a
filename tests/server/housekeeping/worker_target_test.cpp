// The idle-worker target from the accepts and the sites' waiting workers.
#include "server/housekeeping/worker_target.h"

#include <gtest/gtest.h>

#include "housekeeping_fakes.h"

namespace vantorel {
namespace {

using test_support::FakeListenerRegistry;

// Drives AdjustIdleWorkerTarget through a fake registry, whose fields set the inputs directly and
// show the results. The accepts are taken first, then the read lock is tried, and only under it do
// the target and its second change. No sockets are needed, so extreme counts can be tested too.
TEST(WorkerTargetTest, FollowsTheAcceptRateOrTheSitesWaitingWorkers) {
  struct Case {
    const char* what;
    uint32_t accepts;
    int64_t last_second;
    int64_t now;
    std::vector<uint16_t> waiting_workers;
    bool writer_holds;
    int target;  // -1: left alone
    int64_t last_second_after;
  };
  // 79 accepts in 2 s truncate to 9, where 80 give 10. After a clock set back no rate applies, but
  // the second still moves to 990, so the next interval starts there.
  const Case cases[] = {
      {"same second: the sites' workers", 400, 1000, 1000, {2, 3}, false, 5, 1000},
      {"a later second: the rate when larger", 80, 1000, 1002, {2, 3}, false, 10, 1002},
      {"a later second: the sites' workers when larger", 80, 1000, 1010, {2, 3}, false, 5, 1010},
      {"the rate truncates", 79, 1000, 1002, {}, false, 9, 1002},
      {"a clock set back", 80, 1000, 990, {1}, false, 1, 990},
      {"the rate does not wrap the 16-bit target", 0xFFFFFFFF, 1000, 1001, {}, false, 0xFFFF, 1001},
      {"a writer holding the registry", 80, 1000, 1002, {2, 3}, true, -1, 1000},
  };
  for (const Case& c : cases) {
    FakeListenerRegistry registry;
    registry.accepts = c.accepts;
    registry.last_second = c.last_second;
    registry.waiting_workers = c.waiting_workers;
    if (c.writer_holds) registry.lock.LockWrite();
    AdjustIdleWorkerTarget(registry, c.now);
    if (c.writer_holds) registry.lock.UnlockWrite();
    EXPECT_EQ(registry.target, c.target) << c.what;
    EXPECT_EQ(registry.last_second, c.last_second_after) << c.what;
    // The accepts are taken whatever happens next.
    EXPECT_EQ(registry.accepts.load(), 0u) << c.what;
    // A read hold left behind would keep later writers out.
    EXPECT_EQ(registry.lock.ReaderCounter(), 0) << c.what;
  }
}

}  // namespace
}  // namespace vantorel
