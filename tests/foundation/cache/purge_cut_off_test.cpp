#include "foundation/cache/purge_cut_off.h"

#include <gtest/gtest.h>

#include "foundation/cache/limited_abstract_cache.h"

namespace NSquemot {
namespace {

TEST(AgeThresholds, TruncatedFractionsOfTheAgeLimit) {
  struct Case {
    uint16_t age_limit;
    AgeThresholds expected;
  };
  const Case cases[] = {
      {300, {{114, 150, 185, 229, 300}}},
      {120, {{45, 60, 74, 91, 120}}},
      {0, {{0, 0, 0, 0, 0}}},
      {65535, {{25034, 32767, 40500, 50068, 65535}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_limit);
    const AgeThresholds thresholds = AgeThresholds::For(c.age_limit);
    for (int i = 0; i < AgeThresholds::kCount; ++i) {
      EXPECT_EQ(thresholds.seconds[i], c.expected.seconds[i]) << i;
    }
  }
}

// Five entries of 100 bytes each, last used 20, 120, 160, 200 and 400 seconds
// before now, under an age limit of 300 s (thresholds 114/150/185/229/300).
TEST(ChoosePurgeCutOff, StepsThroughTheThresholdsUntilTheCacheFits) {
  constexpr int64_t kNow = 1'000'000;
  AgeSums sums(AgeThresholds::For(300));
  for (int64_t age : {20, 120, 160, 200, 400}) sums.Add(kNow, kNow - age, 100);
  EXPECT_EQ(sums.older_than[0], 400u);  // 114 s: all but the youngest
  EXPECT_EQ(sums.older_than[1], 300u);
  EXPECT_EQ(sums.older_than[2], 200u);
  EXPECT_EQ(sums.older_than[3], 100u);
  EXPECT_EQ(sums.older_than[4], 100u);

  struct Case {
    uint64_t size_limit;
    int64_t cut_off_age;  // now minus the cut-off
  };
  const Case cases[] = {
      {0, 300},                         // no size limit: the age limit
      {400, 300},                       // what is younger than the age limit fits
      {300, 185},                       // 0.764 leaves 400, 0.618 leaves 300
      {200, 150}, {100, 114}, {50, 0},  // nothing fits: every entry goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size_limit);
    EXPECT_EQ(ChoosePurgeCutOff(kNow, c.size_limit, 500, sums), kNow - c.cut_off_age);
  }
}

struct AgedCache : LimitedAbstractCache {
  AgedCache(uint64_t size_limit, uint16_t age_limit) : LimitedAbstractCache(size_limit, age_limit) {}
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t) override { return 0; }
  uint64_t SizeByAge(int64_t now, AgeSums* sums) override {
    for (int64_t age : {10, 100, 200}) sums->Add(now, now - age, 1000);
    return 3000;
  }
  uint64_t EntryCount() override { return 3; }
};

TEST(LimitedAbstractCache, LimitsAndCutOff) {
  AgedCache cache(static_cast<uint64_t>(-1), 120);
  EXPECT_EQ(cache.SizeLimit(), UINT64_MAX);
  EXPECT_EQ(cache.AgeLimit(), 120);
  EXPECT_EQ(cache.PurgeCutOff(5000), 5000 - 120);

  AgedCache bounded(2000, 300);
  EXPECT_EQ(bounded.PurgeCutOff(5000), 5000 - 185);  // the 200 s entry goes at 0.618
  bounded.SetAgeLimit(0);
  EXPECT_EQ(bounded.AgeLimit(), 0);
  for (uint16_t threshold : bounded.Thresholds().seconds) EXPECT_EQ(threshold, 0);
  EXPECT_EQ(bounded.PurgeCutOff(5000), 5000);  // with 0 every entry not in use goes
}

}  // namespace
}  // namespace NSquemot
