/*
 * Tests how a cache turns the time between two uses of an entry into a hit count and a running
 * mean, first step by step on one thread and then with eight threads recording at once. The stub
 * below supplies the required overrides with zeros, as only the statistics are used.
 */
#include "foundation/cache/managed_abstract_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace NSquemot {
namespace {

struct StatisticsCache : ManagedAbstractCache {
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t) override { return 0; }
  uint64_t SizeByAge(int64_t, AgeSums*) override { return 0; }
  uint64_t EntryCount() override { return 0; }
  uint64_t SizeLimit() const override { return 0; }
  uint16_t AgeLimit() const override { return 0; }
};

// The average is the running mean of the re-access intervals in ms,
// rounded half up; intervals of a second or less do not count.
TEST(RecordHitInterval, KeepsARunningMean) {
  constexpr int64_t kNow = 1'000'000;
  struct Step {
    int64_t seconds_ago;
    bool recorded;
    uint64_t hits;
    uint64_t average;
  };
  // Each row builds on the rows before it. The last starts from the rounded mean: (3·10667 + 3000)
  // ÷ 4 = 8750.25, rounded to 8750.
  const Step steps[] = {
      {1, false, 0, 0},     {0, false, 0, 0},     {10, true, 1, 10000},
      {20, true, 2, 15000}, {1, false, 2, 15000}, {2, true, 3, 10667},  // 32000 / 3
      {3, true, 4, 8750},
  };
  StatisticsCache cache;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seconds_ago);
    EXPECT_EQ(cache.RecordHitInterval(kNow - step.seconds_ago, kNow), step.recorded);
    EXPECT_EQ(cache.HitCount(), step.hits);
    EXPECT_EQ(cache.AverageInterval(), step.average);
  }
}

TEST(ConcurrentRecordHitInterval, EveryHitCounts) {
  StatisticsCache cache;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // Every interval is 5 s, so the mean must be 5000 ms in whatever order the threads record,
        // and a lost update shows in the hit count.
        cache.RecordHitInterval(100, 105);
        cache.WaitStatistics();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cache.HitCount(), 8000u);
  EXPECT_EQ(cache.AverageInterval(), 5000u);
}

}  // namespace
}  // namespace NSquemot
