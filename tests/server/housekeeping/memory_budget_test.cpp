// The arithmetic of the memory pass: the next wait, the budget, the weights
// of the statistics and the division of the budget.
#include "server/housekeeping/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "housekeeping_fakes.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"

namespace vantorel {
namespace {

using test_support::FakeSlot;
using test_support::FakeStatistics;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(HousekeepingWaitTest, FollowsTheFreeShareOfMemoryButNeverFallsUnderOneSecond) {
  struct Case {
    uint64_t available;
    uint64_t total;
    uint32_t wait;
  };
  const Case cases[] = {
      {kGiB, 4 * kGiB, 75000},            // a quarter free: 75 s
      {4 * kGiB / 1000, 4 * kGiB, 1000},  // 0.1 % free: 300 ms, raised to 1 s
      {4 * kGiB, 4 * kGiB, 300000},       // all free: the full 300 s
      {0, 4 * kGiB, 1000},
      {999, 1000, 299700},  // truncates
      // A machine large enough that available × 300000 leaves 64 bits.
      {uint64_t{1} << 50, uint64_t{1} << 51, 150000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HousekeepingWaitFor(c.available, c.total), c.wait) << c.available << " of " << c.total;
  }
}

TEST(MemoryBudgetTest, IsTheSinglePrecisionProductOfTheMemoryAndTheShare) {
  struct Case {
    uint64_t working_set;
    uint64_t available;
    uint64_t budget;
  };
  const Case cases[] = {
      // 2^32 × 0.7199999690055847; a plain 0.72f would give 3092376576.
      {kGiB, 3 * kGiB, 3092376320},
      // 2^24 + 1 is not a single-precision number: it becomes 2^24 first.
      {1, uint64_t{1} << 24, 12079595},
      {0, 0, 0},
      // Saturates instead of wrapping around.
      {kMax, kMax, static_cast<uint64_t>(static_cast<float>(kMax) * 0x1.70a3d6p-1f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemoryBudgetFor(c.working_set, c.available), c.budget) << c.working_set << " + " << c.available;
  }
}

// (misses + hits) × users × size ÷ (misses + 1) of one slot.
FakeSlot Slot(uint64_t misses, uint64_t hits, uint64_t users, uint64_t size) { return {{misses, hits, size}, users}; }

TEST(StatisticsWeightTest, WeighsTheSameHourOfFourWeeksFourToOne) {
  struct Case {
    const char* what;
    uint16_t current;
    std::map<uint16_t, FakeSlot> slots;
    uint64_t weight;
  };
  const Case cases[] = {
      {"four weeks, each slot's own weight",
       700,
       // 167, 335, 503 and 671 hours back: weights 1000, 100, 10 and 1.
       {{533, Slot(0, 1000, 1, 1)}, {365, Slot(0, 100, 1, 1)}, {197, Slot(0, 10, 1, 1)}, {29, Slot(0, 1, 1, 1)}},
       (4 * 1000 + 3 * 100 + 2 * 10 + 1) / 4},
      {"a current index below 167 wraps to the end of the ring",
       100,
       {{773, Slot(0, 1000, 1, 1)},
        {605, Slot(0, 100, 1, 1)},
        {437, Slot(0, 10, 1, 1)},
        {269, Slot(0, 1, 1, 1)},
        // The slot 167 hours back without the wrap, never read.
        {0, Slot(0, 99999, 1, 1)}},
       (4 * 1000 + 3 * 100 + 2 * 10 + 1) / 4},
      {"the mean over the slots in use only",
       700,
       {{533, Slot(0, 40, 1, 1)}, {29, Slot(0, 40, 1, 1)}},
       (4 * 40 + 1 * 40) / 2},
      {"the division truncates before the week's factor",
       700,
       {{533, Slot(2, 2, 3, 5)}},
       // (2 + 2) × 3 × 5 ÷ 3 = 20, times 4, over one slot.
       80},
      {"users and size multiply", 700, {{365, Slot(9, 1, 7, 100)}}, uint64_t{3} * (10 * 7 * 100 / 10)},
      {"no slot in use", 700, {{532, Slot(0, 5, 1, 1)}}, 0},
      {"nothing loaded", kNoStatisticsLoaded, {{533, Slot(0, 5, 1, 1)}}, 0},
      {"saturates instead of wrapping around", 700, {{533, Slot(0, kMax, kMax, kMax)}}, kMax},
  };
  for (const Case& c : cases) {
    FakeStatistics statistics;
    statistics.current = c.current;
    statistics.slots = c.slots;
    EXPECT_EQ(WeighStatistics(statistics), c.weight) << c.what;
    EXPECT_EQ(statistics.read_without_lock, 0) << c.what;
    EXPECT_FALSE(statistics.locked) << c.what;
  }
}

// A real ring rolled over hourly, each hour one draft-cache miss and one hit
// (merged with the query cache's size of 1000) and as many web requests as
// the hour's number: a slot's weight is (1 + 1) × requests × 1000 ÷ 2.
TEST(WeighStatisticsTest, WeighsTheSameHourOfFourWeeksOfARealRing) {
  test_support::FakeStatisticsHost host;
  test_support::FakeStatisticsContext context;
  host.ready_context = &context;
  test_support::TurnedClock clock{1'699'999'800};
  Statistics statistics(host, clock.AsClock());
  EXPECT_EQ(WeighStatistics(statistics), 0U) << "a ring not loaded";

  // 673 roll-overs: slot 672 is current, and the slots 167, 335, 503 and 671
  // hours back (505, 337, 169 and 1) are complete.
  for (uint64_t hour = 1; hour <= 673; ++hour) {
    context.draft_cache.RecordMiss();
    context.draft_cache.Hit(1, 3);
    host.web_requests += hour;
    clock.now += 3600;
    statistics.NextSlot();
  }
  ASSERT_EQ(statistics.CurrentSlotIndex(), 672);
  const uint64_t expected = 1000 * (506 * 4 + 338 * 3 + 170 * 2 + 2 * 1) / 4;
  EXPECT_EQ(WeighStatistics(statistics), expected);
}

TEST(MemoryBudgetSplitTest, DividesByWeightAndCountsSlotsWithoutOneAsAverage) {
  struct Case {
    const char* what;
    uint64_t budget;
    std::vector<uint64_t> weights;  // one per slot; 0: no weight
    std::vector<uint64_t> budgets;  // what each slot's weight gets
  };
  const Case cases[] = {
      // Two live instances, one unweighted: average W, total 2W, half each.
      {"one of two instances without statistics", 6000, {0, 30}, {3000, 3000}},
      // An empty slot still counts: the one weighted instance gets half.
      {"two configured slots, one weighted instance", 6000, {30, 0}, {3000, 3000}},
      {"weights share the budget", 6000, {10, 20, 0}, {1333, 2666, 2000}},
      {"no weights at all", 900, {0, 0, 0}, {300, 300, 300}},
      // Weights above the budget: an integer share per unit of weight is 0,
      // yet each instance keeps its part.
      {"weights larger than the budget", 1000, {uint64_t{1} << 62, uint64_t{1} << 62}, {500, 500}},
      {"saturated weights", 1000, {kMax, kMax, 0}, {333, 333, 333}},
      // A part that would round to nothing is one byte.
      {"a tiny weight beside a huge one", 1000, {1, kMax}, {1, 999}},
  };
  for (const Case& c : cases) {
    const MemoryBudgetSplit split(c.budget, c.weights);
    for (std::size_t i = 0; i < c.weights.size(); ++i) {
      EXPECT_EQ(split.BudgetFor(c.weights[i]), c.budgets[i]) << c.what << ", slot " << i;
      EXPECT_GT(split.BudgetFor(c.weights[i]), 0u) << c.what << ", slot " << i;
    }
  }
}

}  // namespace
}  // namespace vantorel
