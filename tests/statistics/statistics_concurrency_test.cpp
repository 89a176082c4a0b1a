// The roll-over while the housekeeping side reads the ring and request
// threads intern names and record queries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "statistics/statistics.h"
#include "statistics_fakes.h"

namespace vantorel {
namespace {

TEST(StatisticsConcurrency, RollOverWhileTheRingIsWeighedAndNamesAreInterned) {
  test_support::FakeStatisticsHost host;
  test_support::FakeStatisticsContext context;
  test_support::FakeTypeCacheStatistics cache;
  context.types = {{u"orders", &cache}};
  host.ready_context = &context;
  test_support::TurnedClock clock{1'699'999'800};
  // The time is advanced on this thread while others use the statistics, so the clock reads an
  // atomic and not the plain field.
  std::atomic<std::time_t> now{clock.now};
  Statistics statistics(host, [&now] { return now.load(); });
  std::atomic<bool> done{false};

  std::thread weigher([&] {
    uint64_t seen = 0;
    while (!done.load()) {
      const uint16_t current = statistics.CurrentSlotIndex();
      // Values from kNoStatisticsLoaded up are no slot index, so the weigher tries again until a
      // slot exists.
      if (current >= kNoStatisticsLoaded) continue;
      // The check that the slot is in use and the reading of its figures share one hold of the
      // spin lock, so a roll-over cannot come between them. The budget is set after the release.
      statistics.LockSpin();
      if (statistics.IsSlotInUse(current)) {
        seen += statistics.MergedSlotFigures(current).hits + statistics.WebRequests(current);
      }
      statistics.UnlockSpin();
      statistics.SetMemoryBudget(seen);
    }
  });
  std::vector<std::thread> requests;
  requests.reserve(8);
  for (int t = 0; t < 8; ++t) {
    requests.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Twenty names, "type-a" to "type-t", ten times each per thread, so the eight threads keep
        // interning the same strings at once.
        const std::u16string name = u"type-" + std::u16string(1, static_cast<char16_t>(u'a' + (i % 20)));
        const char16_t* interned = statistics.InternString(name.c_str());
        context.RecordQuery({.user = t, .setting = -1, .type = interned}, 100 + i, 10);
      }
    });
  }
  for (int hour = 0; hour < 50; ++hour) {
    now += 3600;
    statistics.NextSlot();
  }
  for (std::thread& thread : requests) thread.join();
  // Queries recorded after the last roll-over of the loop are still uncounted. With the request
  // threads joined, one more roll-over brings the total to 8 x 200 = 1600.
  statistics.NextSlot();
  done = true;
  weigher.join();

  EXPECT_EQ(statistics.CurrentSlotIndex(), 50);
  uint64_t queries = 0;
  for (const auto& [key, stat] : statistics.running().system.query_stats) queries += stat.count;
  EXPECT_EQ(queries, 8U * 200U) << "every recorded query reached the running record";
  // The results are pointers, so equality means one shared copy of the name and not merely equal
  // text.
  EXPECT_EQ(statistics.InternString(u"type-a"), statistics.InternString(u"type-a"));
}

}  // namespace
}  // namespace vantorel
