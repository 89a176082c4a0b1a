// The running average of call durations and the figures that stop at their
// largest value.
#include "services/execution/service_call_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "service_registry_fixture.h"

namespace vantorel {
namespace {

// The averaging arithmetic is tested alone through UpdateRunningAverage, then the recorded figures
// through RecordServiceCall on a registry built for each test. Records are read or changed between
// LockStatistics and UnlockStatistics, and calls are recorded outside that pair.
constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kHalf = uint64_t{1} << 63;

TEST(ServiceCallStatistics, RunningAverageRoundsAnExactHalfUp) {
  const struct {
    const char* what;
    uint64_t average;
    uint64_t n;
    uint64_t sample;
    uint64_t expected;
  } cases[] = {
      {"the first sample", 0, 1, 10, 10},
      {"10 and 11: 10.5 goes up", 10, 2, 11, 11},
      {"10, 10 and 11: 10.33 goes down", 10, 3, 11, 10},
      {"10, 10, 10 and 12: 10.5 goes up with n even", 10, 4, 12, 11},
      {"n = 1 ignores the old average", 999, 1, 7, 7},
      {"2/3 goes up", 0, 3, 2, 1},
      {"1/3 goes down", 0, 3, 1, 0},
      {"near 2^63: the total passes 64 bits", kHalf, 2, kHalf + 1, kHalf + 1},
      {"near 2^63, many calls", kHalf - 1, 1000000, kHalf - 1, kHalf - 1},
      {"the largest values stay the largest", kMost, kMost, kMost, kMost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Here n includes the new sample, so the exact value is (average * (n - 1) + sample) / n: for
    // 10, 4 and 12 that is 42 / 4 = 10.5, rounded to 11.
    EXPECT_EQ(UpdateRunningAverage(c.average, c.n, c.sample), c.expected);
  }
}

TEST(ServiceCallStatistics, FiguresStopAtTheirLargestValue) {
  test_support::RegistryWorld world;
  ServiceRegistry& registry = *world.registry;
  // A duration whose square passes 64 bits.
  const uint64_t long_call = uint64_t{1} << 33;
  RecordServiceCall(registry, u"svc", true, 2, 10);
  RecordServiceCall(registry, u"svc", false, 1, 11);
  registry.LockStatistics();
  ServiceCallStats stats = registry.StatisticsOf(u"svc");
  registry.UnlockStatistics();
  EXPECT_EQ(stats.successes, 1U);
  EXPECT_EQ(stats.failures, 1U);
  // The failed call counts too: (10 + 11) / 2 = 10.5, rounded up.
  EXPECT_EQ(stats.average_microseconds, 11U);
  // A sum of squares, not their mean: 100 + 121.
  EXPECT_EQ(stats.squared_microseconds, 221U);
  EXPECT_EQ(stats.deepest_nesting, 2U);

  // The square of 2^33 is 2^66.
  RecordServiceCall(registry, u"svc", true, 0, long_call);
  registry.LockStatistics();
  stats = registry.StatisticsOf(u"svc");
  // Written through to the record itself, to reach the limit without making the calls; the copy in
  // stats keeps the earlier count.
  registry.StatisticsOf(u"svc").successes = kMost;
  registry.UnlockStatistics();
  EXPECT_EQ(stats.squared_microseconds, kMost) << "the square alone passes 64 bits";
  RecordServiceCall(registry, u"svc", true, 0, 1);
  registry.LockStatistics();
  stats = registry.StatisticsOf(u"svc");
  registry.UnlockStatistics();
  // One more success would have wrapped the counter to 0.
  EXPECT_EQ(stats.successes, kMost);
  EXPECT_EQ(stats.squared_microseconds, kMost);
}

TEST(ServiceCallStatistics, LongNamesCountUnderTheirFirst128Characters) {
  test_support::RegistryWorld world;
  const std::u16string name(200, u'n');
  RecordServiceCall(*world.registry, name, true, 0, 1);
  // 133 characters, differing from the first name only after the 128th, so both calls land in one
  // record.
  RecordServiceCall(*world.registry, name.substr(0, 128) + u"other", true, 0, 1);
  world.registry->LockStatistics();
  const uint64_t successes = world.registry->StatisticsOf(name.substr(0, 128)).successes;
  world.registry->UnlockStatistics();
  EXPECT_EQ(successes, 2U);

  // A character of two units across the cut is left out whole.
  const std::u16string astral = std::u16string(127, u'a') + u"\U0001F600" + u"tail";
  // The pair takes units 128 and 129, so a plain cut at 128 would keep half of it; the record is
  // found under the 127 letters instead.
  RecordServiceCall(*world.registry, astral, true, 0, 1);
  world.registry->LockStatistics();
  const uint64_t kept = world.registry->StatisticsOf(astral.substr(0, 127)).successes;
  world.registry->UnlockStatistics();
  EXPECT_EQ(kept, 1U);
}

}  // namespace
}  // namespace vantorel
