/*
 * Checks the arithmetic behind the cache statistics and the records built on it. Running means,
 * weighted means and deviations are computed from counts, means and sums of squares alone, so the
 * tables pair small samples worked by hand with values whose products pass 64 or even 128 bits.
 * The merge tests then combine whole records, and the snapshot tests record hits and misses on a
 * cache with fixed levels and read them back as totals or as differences from an earlier snapshot.
 */
#include "foundation/cache/cache_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/cache/managed_abstract_cache.h"

namespace NSquemot {
namespace {

constexpr uint64_t kStatsTestMax = std::numeric_limits<uint64_t>::max();

TEST(SaturatingToUnsigned, ClampsWhatDoesNotFit) {
  struct Case {
    double value;
    uint64_t expected;
  };
  const Case cases[] = {
      {-1.0, 0},
      {std::nan(""), 0},
      {1.9, 1},
      {9223372036854775808.0, uint64_t{1} << 63},  // 2^63 converts exactly
      {18446744073709551616.0, kStatsTestMax},     // 2^64
      {std::numeric_limits<double>::infinity(), kStatsTestMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SaturatingToUnsigned(c.value), c.expected);
  }
}

// The deviation is the root of |sum of squares − n·m·m| ÷ (n − 1). Fewer than two samples give 0,
// which also avoids dividing by zero.
TEST(StatDeviation, FollowsTheOneRuleWithoutWrapping) {
  struct Case {
    const char* name;
    uint64_t count;
    uint64_t mean;
    uint64_t sum_of_squares;
    uint64_t expected;
  };
  // The large rows follow the same rule. For 2^40 samples of mean 2^20, 2^80 less a sum of about
  // 2^64 leaves a root just under 2^20 − 8, hence 1048567. With mean 2^50 the sum hardly matters,
  // and dividing by n − 1 instead of n lifts the root by almost 512 above the mean.
  const Case cases[] = {
      {"no samples", 0, 7, 100, 0},
      {"one sample", 1, 7, 100, 0},
      // 2 4 4 4 5 5 7 9: |232 − 200| ÷ 7 = 4, root 2.
      {"textbook samples", 8, 5, 232, 2},
      // Rounding left the sum below n·m·m: |190 − 200| ÷ 1, root 3.
      {"sum below n·m·m", 2, 10, 190, 3},
      {"constant samples", 1000, 300, 90'000'000, 0},
      // n·m·m = 2^80: a 64-bit product would wrap to 0 and give 4096.
      {"2^40 samples, mean 2^20", uint64_t{1} << 40, uint64_t{1} << 20, kStatsTestMax, 1048567},
      // n·m·m = 2^140 does not even fit 128 bits.
      {"2^40 samples, mean 2^50", uint64_t{1} << 40, uint64_t{1} << 50, kStatsTestMax, 1125899906843135},
      {"mean 4e9 over a million samples", 1000003, 4'000'000'000, kStatsTestMax, 3999999694},
      {"root beyond 2^64", kStatsTestMax, kStatsTestMax, 0, kStatsTestMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t got = StatDeviation(c.count, c.mean, c.sum_of_squares);
    // The root is taken in double precision: within a unit of the exact one.
    EXPECT_LE(got > c.expected ? got - c.expected : c.expected - got, 1u) << got;
  }
}

TEST(WeightedMeans, CombineAndTakeOutWithoutWrapping) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  struct Case {
    const char* name;
    uint64_t p, a, q, b;
    uint64_t combined;
  };
  // The combined mean is (p·a + q·b) ÷ (p + q), cut to a whole number, and 0 when both weights are
  // 0. Equal weights give (20 + 40) ÷ 4 = 15. In the row with four values of 2^63 even the sum of
  // the weights, 2^64, no longer fits one word.
  const Case combined_cases[] = {
      {"0 + 0 samples", 0, 0, 0, 0, 0},
      {"0 + 0 samples with means", 0, 9, 0, 4, 0},
      {"equal weights", 2, 10, 2, 20, 15},
      {"one side empty", 1, 5, 0, 0, 5},
      {"only the second side has samples", 0, 9, 3, 7, 7},
      {"sums just below 2^63", 1, kHalf - 1, 1, kHalf - 1, kHalf - 1},
      {"a sum of 2^63", 1, kHalf, 1, kHalf - 2, kHalf - 1},
      {"truncated", 1, 1, 2, 2, 1},  // 5 ÷ 3
      {"64-bit products would wrap", kHalf, kHalf, kHalf, kHalf, kHalf},
      {"128-bit sum would carry", kStatsTestMax, kStatsTestMax, kStatsTestMax, kStatsTestMax, kStatsTestMax},
  };
  for (const Case& c : combined_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WeightedMean(c.p, c.a, c.q, c.b), c.combined);
  }
  // A running mean m over n samples against an earlier f over e samples.
  struct OutCase {
    const char* name;
    uint64_t n, m, e, f;
    uint64_t mean;
  };
  // Taking out gives (n·m − e·f) ÷ (n − e), the mean of the samples added since. It must be 0 when
  // n is not above e, as after a counter reset (5 against 8), and when rounding has left the
  // running sum below the earlier one, as with 3·3 = 9 against 2·5 = 10.
  const OutCase out_cases[] = {
      {"no new samples", 10, 15, 10, 20, 0},
      {"two new samples", 4, 15, 2, 10, 20},  // (60 − 20) ÷ 2
      {"from nothing", 3, 7, 0, 0, 7},
      {"counter reset meanwhile", 5, 10, 8, 10, 0},
      {"rounded running sum below the earlier one", 3, 3, 2, 5, 0},
      {"64-bit products would wrap", uint64_t{1} << 40, uint64_t{1} << 40, uint64_t{1} << 39, uint64_t{1} << 40,
       uint64_t{1} << 40},
  };
  for (const OutCase& c : out_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeanTakenOut(c.n, c.m, c.e, c.f), c.mean);
  }
}

TEST(RunningMeanWithSample, RoundsHalfUpWithoutWrapping) {
  struct Case {
    const char* name;
    uint64_t mean, count, sample;
    uint64_t expected;
  };
  // `count` already includes the new sample, so the old mean weighs count − 1. For mean 1, count 3
  // and sample 2 that is (1·2 + 2) ÷ 3 = 1.33, rounded to 1; sample 3 gives 1.67, rounded to 2. In
  // the long-mean row the sample lies 2^31 above the mean and is shared by 2^30 + 1 samples, just
  // under 2 each, which rounds to 2.
  const Case cases[] = {
      {"the first sample", 0, 1, 2500, 2500},
      {"two samples", 2000, 2, 4000, 3000},
      {"a half rounds up", 1, 2, 2, 2},
      {"a third rounds down", 1, 3, 2, 1},
      {"two thirds round up", 1, 3, 3, 2},
      // 3 600 000 × 2^43 passes 2^64: a one-word product would wrap.
      {"an hour's mean over 2^43 hits", 3'600'000, (uint64_t{1} << 43) + 1, 3'600'000, 3'600'000},
      {"a sample pulls a long mean", uint64_t{1} << 40, (uint64_t{1} << 30) + 1,
       (uint64_t{1} << 40) + (uint64_t{1} << 31), (uint64_t{1} << 40) + 2},
      {"the sum alone passes a word", kStatsTestMax, 2, kStatsTestMax, kStatsTestMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunningMeanWithSample(c.mean, c.count, c.sample), c.expected);
  }
}

TEST(CacheStatisticsMerge, AddsCountsWeighsMeansAndTakesLevels) {
  // 4 hits of mean 10 (sum of squares 400) and 4 of mean 20 (1600): 8 hits
  // of mean 15, |2000 − 1800| ÷ 7 = 28, root 5.
  StatValue value{.misses = 1,
                  .hits = 4,
                  .avg = 10,
                  .sumsq = 400,
                  .disperse = 0,
                  .count = 7,
                  .to_del = 3,
                  .size = 70,
                  .timelimit = 60,
                  .sizelimit = 100};
  value.Merge({.misses = 2,
               .hits = 4,
               .avg = 20,
               .sumsq = 1600,
               .disperse = 0,
               .count = 9,
               .to_del = 5,
               .size = 90,
               .timelimit = 30,
               .sizelimit = 200});
  // Misses, hits and squares add up, and the deviation is worked out anew from the merged values.
  // The entry count, size and both limits are levels and come from the other record, while
  // `to_del` keeps its own 3.
  EXPECT_EQ(value, (StatValue{.misses = 3,
                              .hits = 8,
                              .avg = 15,
                              .sumsq = 2000,
                              .disperse = 5,
                              .count = 9,
                              .to_del = 3,
                              .size = 90,
                              .timelimit = 30,
                              .sizelimit = 200}));

  // No hits on either side: the mean stays 0 instead of dividing by zero.
  StatValue empty;
  empty.Merge({.misses = 4, .count = 2, .to_del = 1, .size = 3});
  EXPECT_EQ(empty.avg, 0u);
  EXPECT_EQ(empty.disperse, 0u);
  EXPECT_EQ(empty.to_del, 0u);
  StatValue single;
  // One hit in total is too few for a deviation.
  single.Merge({.hits = 1, .avg = 50, .sumsq = 2500});
  EXPECT_EQ(single.disperse, 0u);

  // Follows the same rules, with collisions added like the other counters: 2 + 3 = 5.
  StateCacheStats state{
      .misses = 1, .hits = 4, .sumsq = 400, .avg = 10, .disperse = 0, .timelimit = 60, .collisions = 2};
  state.Merge({.misses = 2, .hits = 4, .sumsq = 1600, .avg = 20, .disperse = 0, .timelimit = 30, .collisions = 3});
  EXPECT_EQ(state,
            (StateCacheStats{
                .misses = 3, .hits = 8, .sumsq = 2000, .avg = 15, .disperse = 5, .timelimit = 30, .collisions = 5}));

  ViewCacheStats view{.misses = 1, .hits = 4, .sumsq = 400, .avg = 10, .disperse = 0, .timelimit = 60};
  view.Merge({.misses = 2, .hits = 4, .sumsq = 1600, .avg = 20, .disperse = 0, .timelimit = 30});
  EXPECT_EQ(view, (ViewCacheStats{.misses = 3, .hits = 8, .sumsq = 2000, .avg = 15, .disperse = 5, .timelimit = 30}));
}

TEST(CacheStatisticsMerge, WeighsTheAbsoluteSizeByTheStateCacheHits) {
  struct Case {
    const char* name;
    uint64_t hits, abssize, other_hits, other_abssize;
    uint64_t merged;
  };
  // The last row gives (1·30 + 3·90) ÷ 4 = 75. Had the hits been added first, this side would
  // weigh 4 and the result would be 390 ÷ 7, or 55. With no hits at all the record keeps its own
  // size, where a plain weighted mean would give 0.
  const Case cases[] = {
      {"both without hits keep it", 0, 40, 0, 90, 40},
      {"no hits here takes the other's", 0, 40, 3, 90, 90},
      {"weighed before the hits add", 1, 30, 3, 90, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatRecord record{.loaded = 2, .abssize = c.abssize};
    record.state_cache.hits = c.hits;
    StatRecord other{.loaded = 5, .abssize = c.other_abssize};
    other.state_cache.hits = c.other_hits;
    record.Merge(other);
    EXPECT_EQ(record.abssize, c.merged);
    EXPECT_EQ(record.loaded, 7u);
    EXPECT_EQ(record.state_cache.hits, c.hits + c.other_hits);
  }
}

// Answers constant levels, so whatever changes between two snapshots comes from the recorded hits
// and misses.
class StatsSnapshotCache final : public ManagedAbstractCache {
 public:
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t /*cut_off*/) override { return 0; }
  uint64_t SizeByAge(int64_t /*now*/, AgeSums* /*sums*/) override { return 4096; }
  uint64_t EntryCount() override { return 12; }
  uint64_t SizeLimit() const override { return 8192; }
  uint16_t AgeLimit() const override { return 600; }
};

TEST(CacheSnapshot, GivesTotalsThenDifferencesAndLevels) {
  constexpr int64_t kNow = 1'000'000;
  StatsSnapshotCache cache;
  cache.RecordMiss();
  ASSERT_TRUE(cache.RecordHitInterval(kNow - 2, kNow));  // 2000 ms
  ASSERT_TRUE(cache.RecordHitInterval(kNow - 4, kNow));  // 4000 ms
  StatValue first;
  // Without an earlier snapshot the values are totals since the cache was built.
  cache.Snapshot(first, nullptr);
  // |20 000 000 − 2·3000·3000| ÷ 1, root 1414.
  EXPECT_EQ(first, (StatValue{.misses = 1,
                              .hits = 2,
                              .avg = 3000,
                              .sumsq = 20'000'000,
                              .disperse = 1414,
                              .count = 12,
                              .to_del = 0,
                              .size = 4096,
                              .timelimit = 600,
                              .sizelimit = 8192}));

  cache.RecordMiss();
  cache.RecordMiss();
  ASSERT_TRUE(cache.RecordHitInterval(kNow - 6, kNow));
  StatValue second;
  // The running mean is now 4000 over 3 hits, so the new hit's share is (3·4000 − 2·3000) ÷ 1 =
  // 6000, and the squares are 56 000 000 − 20 000 000. A single new hit has no deviation.
  cache.Snapshot(second, &first);
  EXPECT_EQ(second, (StatValue{.misses = 2,
                               .hits = 1,
                               .avg = 6000,
                               .sumsq = 36'000'000,
                               .disperse = 0,
                               .count = 12,
                               .to_del = 0,
                               .size = 4096,
                               .timelimit = 600,
                               .sizelimit = 8192}));

  // No new hits after a non-zero mean: no mean and no deviation.
  StatValue running;
  cache.Snapshot(running, nullptr);
  StatValue quiet;
  cache.Snapshot(quiet, &running);
  EXPECT_EQ(quiet.hits, 0u);
  EXPECT_EQ(quiet.avg, 0u);
  EXPECT_EQ(quiet.disperse, 0u);
  // A level, not a difference, so it does not drop to 0 in a quiet period.
  EXPECT_EQ(quiet.count, 12u);
}

TEST(CacheSnapshot, TheSumOfSquaresSaturates) {
  constexpr int64_t kNow = int64_t{1} << 40;
  StatsSnapshotCache cache;
  // 2^40 s is about 1.1e15 ms; its square passes 2^64 many times over.
  ASSERT_TRUE(cache.RecordHitInterval(0, kNow));
  // The sum is already at its limit here, so even the small square of 2000 ms would wrap it if
  // added plainly.
  ASSERT_TRUE(cache.RecordHitInterval(kNow - 2, kNow));
  StatValue value;
  cache.Snapshot(value, nullptr);
  EXPECT_EQ(value.hits, 2u);
  EXPECT_EQ(value.sumsq, kStatsTestMax) << "held at the largest value, never wrapped";
  // The mean does not saturate: (2^40·1000 + 2000) ÷ 2.
  EXPECT_EQ(value.avg, (uint64_t{1} << 40) * 500 + 1000);
}

}  // namespace
}  // namespace NSquemot
