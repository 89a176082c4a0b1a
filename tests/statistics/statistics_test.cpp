// The system part of a snapshot, the hourly roll-over with its flags, the
// running record, the saves and the flush, over an instance whose counters
// the test sets.
#include "statistics/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "statistics_fakes.h"

namespace vantorel {
namespace {

using test_support::FakeMailSource;
using test_support::FakeStatisticsContext;
using test_support::FakeStatisticsHost;
using test_support::FakeTypeCacheStatistics;
using test_support::TurnedClock;

// 2023-11-14 22:10:00 UTC: ten minutes into an hour in every whole-hour zone.
constexpr std::time_t kRollOverStart = 1'699'999'800;
constexpr std::time_t kOneHour = 3600;

// Takes two snapshots of the same counters. Without an earlier record the result is the totals
// since the start; with one, it is what was added since, apart from levels such as the number of
// jobs, which are taken as they stand.
TEST(MakeSystemStatistics, ReadsTheReadyContextAsTotalsThenDifferences) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  host.ready_context = &context;
  InternPool names;
  // A query's key holds the pointer to the interned name, so the lookups below use the pointer
  // that went into the key.
  const char16_t* orders = names.InternString(u"orders");
  const QueryStatKey key{.user = 7, .setting = 3, .type = orders};

  context.query_cache.RecordMiss();
  context.query_cache.Hit(3, 2);  // 2000 ms each
  context.draft_cache.RecordMiss();
  context.users = 4;
  context.RecordQuery(key, 100, 10);
  context.RecordQuery(key, 300, 30);
  {
    // The action figures are guarded by their own lock. The block ends before the snapshot is
    // taken, so the test no longer holds the lock while the entries are read.
    const std::lock_guard<std::mutex> hold(context.action_lock);
    // One call of 500 µs that ran a nested call: depth 2.
    context.actions[u"save-order"] = {.success = 1, .sumsq = 250'000, .avg = 500, .max_depth = 2};
  }
  // The null pointer serves as a map key here; no field definition is needed to count under it.
  context.indexes[nullptr].count = 3;
  // One word holds two counters: the files tested, 9, in the low 32 bits and the files deleted, 1,
  // in the high 32 bits.
  host.jobs = {.jobs = 5, .imports = 2, .requests = 1, .files_word = (uint64_t{1} << 32) | 9};
  host.counters = {.looptime = 750, .disposed = 4096, .dberrors = 1, .service_controls = {0x00000101}};

  SystemStatistics first;
  MakeSystemStatistics(host, names, first, nullptr);
  EXPECT_EQ(first.query_cache.misses, 1U);
  EXPECT_EQ(first.query_cache.hits, 3U);
  EXPECT_EQ(first.query_cache.avg, 2000U);
  EXPECT_EQ(first.query_cache.count, 10U);
  EXPECT_EQ(first.draft_cache.misses, 1U);
  EXPECT_EQ(first.users, 4U);
  // 100 and 300 µs: mean 200, |100 000 − 80 000| ÷ 1, root 141.
  EXPECT_EQ(first.query_stats.at(key), (QueryStat{.count = 2,
                                                  .sumsq = 100'000,
                                                  .avg = 200,
                                                  .disperse = 141,
                                                  .sumsq_fetch = 1'000,
                                                  .avg_fetch = 20,
                                                  .disperse_fetch = 14}));
  const char16_t* save_order = names.InternString(u"save-order");
  EXPECT_EQ(first.action_stats.at(save_order).max_depth, 2U);
  EXPECT_EQ(first.action_stats.at(save_order).avg, 500U);
  EXPECT_EQ(first.index_stats.at(nullptr).count, 3U);
  EXPECT_EQ(first.jobs, 5U);
  EXPECT_EQ(first.imports, 2U);
  EXPECT_EQ(first.files_tested, 9U);
  EXPECT_EQ(first.files_deleted, 1U);
  EXPECT_EQ(first.looptime, 750U);
  EXPECT_EQ(first.disposed, 4096U);

  context.query_cache.RecordMiss();
  context.query_cache.Hit(1, 6);
  context.RecordQuery(key, 500, 50);
  {
    const std::lock_guard<std::mutex> hold(context.action_lock);
    ActionStat& running = context.actions[u"save-order"];
    // The instance keeps totals, so the second call of 300 µs is entered as two calls with the
    // mean of both, and its square, 90 000, is added to the sum.
    running.success = 2;
    running.sumsq += 90'000;
    running.avg = 400;  // (500 + 300) ÷ 2
    // The largest depth belongs to the time between two snapshots. A maximum cannot be worked out
    // by subtraction, so the first snapshot took the 2 and left 0 behind.
    EXPECT_EQ(running.max_depth, 0U) << "reading reset the largest depth";
  }
  context.indexes[nullptr].count = 4;
  host.jobs.imports = 3;
  host.jobs.files_word = uint64_t{2} << 32;  // the tested half wrapped: borrows from the deleted half
  host.counters.disposed = 5000;
  first.service_controls.word = 0x000000FF;  // 255 pauses before, 257 now
  SystemStatistics second;
  MakeSystemStatistics(host, names, second, &first);
  EXPECT_EQ(second.query_cache.misses, 1U);
  EXPECT_EQ(second.query_cache.hits, 1U);
  // The four hits so far have a mean of (3 * 2000 + 6000) / 4 = 3000 ms. Taking the earlier total
  // away leaves 4 * 3000 - 3 * 2000 = 6000 for the one new hit.
  EXPECT_EQ(second.query_cache.avg, 6000U);
  // Three runs have a mean of 300 and the first two had 200, so the new one took 3 * 300 - 2 * 200
  // = 500. The sum of squares falls from 350 000 to 250 000, and a single sample has no spread.
  EXPECT_EQ(second.query_stats.at(key), (QueryStat{.count = 1,
                                                   .sumsq = 250'000,
                                                   .avg = 500,
                                                   .disperse = 0,
                                                   .sumsq_fetch = 2'500,
                                                   .avg_fetch = 50,
                                                   .disperse_fetch = 0}));
  // Worked back from the totals in the same way: 2 * 400 - 1 * 500 = 300 µs for the one new call.
  EXPECT_EQ(second.action_stats.at(save_order),
            (ActionStat{.success = 1, .fail = 0, .sumsq = 90'000, .avg = 300, .disperse = 0, .max_depth = 0}));
  EXPECT_EQ(second.index_stats.at(nullptr).count, 1U);
  EXPECT_EQ(second.jobs, 5U) << "a level";
  EXPECT_EQ(second.imports, 1U);
  // The two counters are subtracted as one 64-bit word: 2 * 2^32 less 2^32 + 9 leaves 2^32 - 9,
  // which is 0xFFFFFFF7 in the low half and 0 in the high half.
  EXPECT_EQ(second.files_tested, 0xFFFFFFF7U);
  EXPECT_EQ(second.files_deleted, 0U);
  EXPECT_EQ(second.disposed, 904U);
  // The word is subtracted as a whole, 0x101 - 0xFF = 2. Taken byte by byte, the borrow would be
  // lost and the second byte would show a pause count that never was.
  EXPECT_EQ(second.service_controls.paused(), 2);
  EXPECT_EQ(second.service_controls.configured(), 0);

  host.ready_context = nullptr;
  // Written over a record that held entries in every map, as a reused slot.
  SystemStatistics without_context;
  without_context.CopyFrom(second);
  // Guards the test itself: if the copy were empty, the checks for empty maps below would prove
  // nothing.
  ASSERT_FALSE(without_context.query_stats.empty());
  MakeSystemStatistics(host, names, without_context, nullptr);
  EXPECT_EQ(without_context.query_cache, NSquemot::StatValue{});
  EXPECT_EQ(without_context.draft_cache, NSquemot::StatValue{});
  EXPECT_TRUE(without_context.query_stats.empty());
  EXPECT_TRUE(without_context.index_stats.empty());
  EXPECT_TRUE(without_context.action_stats.empty());
  EXPECT_EQ(without_context.users, 0U);
  // Counters that the host supplies do not need the context. With no earlier record they are
  // totals again, 3 imports and 5000 disposed.
  EXPECT_EQ(without_context.imports, 3U);
  EXPECT_EQ(without_context.disposed, 5000U);
}

TEST(StatisticsNextSlot, FlagsFollowTheHoursOfTheRollOvers) {
  struct Step {
    const char* name;
    // Added to the clock before the step's roll-over, so the distances are between one roll-over
    // and the next.
    std::time_t advance;
    uint16_t index;
    uint8_t flags;
    bool same_key_as_before;
  };
  // The first slot has no roll-over before it and is not complete. A distance of more than one
  // hour adds the gap flag, and a second roll-over within the hour makes a new slot under the same
  // key.
  const Step steps[] = {
      {"first after construction", 0, 0, kSlotActual | kSlotUnsaved, false},
      {"one hour later", kOneHour, 1, kSlotComplete | kSlotActual | kSlotUnsaved, false},
      {"three hours later", 3 * kOneHour, 2, kSlotComplete | kSlotActual | kSlotUnsaved | kSlotGap, false},
      {"again within the hour", 60, 3, kSlotComplete | kSlotActual | kSlotUnsaved, true},
  };
  FakeStatisticsHost host;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  // Before the first roll-over there is no current slot, and the index says so with a value of its
  // own.
  EXPECT_EQ(statistics.CurrentSlotIndex(), kNoStatisticsLoaded);
  int64_t previous_key = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.now += step.advance;
    statistics.NextSlot();
    ASSERT_EQ(statistics.CurrentSlotIndex(), step.index);
    const StatisticsSlot& slot = statistics.SlotAt(step.index);
    EXPECT_EQ(slot.flags, step.flags);
    // previous_key starts at 0, which no hour's key equals, so the first step counts as a change.
    EXPECT_EQ(slot.key == previous_key, step.same_key_as_before);
    // A slot counts as in use when it is complete, so the first one, made at the first roll-over,
    // does not.
    EXPECT_EQ(statistics.IsSlotInUse(step.index), (step.flags & kSlotComplete) != 0);
    previous_key = slot.key;
  }
  EXPECT_EQ(host.users_cleared, 4) << "every roll-over empties the web users seen";
}

// Feeds five hours of growing counters and checks that the running record equals the five slots
// added up, entry by entry in the maps as well as in the plain counters.
TEST(StatisticsNextSlot, RunningHoldsTheSumOfEverySlotMade) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics orders_cache;
  FakeTypeCacheStatistics invoices_cache;
  context.types = {{u"orders", &orders_cache}, {u"invoices", &invoices_cache}};
  host.ready_context = &context;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  statistics.SetMemoryBudget(1 << 20);
  const char16_t* orders = statistics.InternString(u"orders");

  for (uint64_t hour = 1; hour <= 5; ++hour) {
    SCOPED_TRACE(hour);
    // The host's figures are totals, so adding 10 * hour makes the slot's difference 10, 20, 30,
    // 40 and 50.
    host.web_requests += 10 * hour;
    host.counters.dberrors += hour;
    host.jobs.exports += 1;
    orders_cache.loaded += 2;
    orders_cache.state_hits += hour;
    // Assigned rather than added: this is a size at the moment of the snapshot, unlike the two
    // counters above it.
    orders_cache.abssize = 100 * hour;
    context.query_cache.Hit(static_cast<int>(hour), 3);
    context.RecordQuery({.type = orders}, 100 * hour, 10);
    // This key first turns up in the second hour, so the running record has to take in an entry
    // that it did not have before.
    if (hour >= 2) context.RecordQuery({.user = 4, .type = orders}, 7 * hour, 3);
    {
      const std::lock_guard<std::mutex> hold(context.action_lock);
      ActionStat& calls = context.actions[u"export-service"];
      // The mean is weighted with the number of calls before this hour, so it has to be worked out
      // before success is raised. In hour 2 one call of 40 and two of 80 give 200 / 3.
      calls.avg = NSquemot::WeightedMean(calls.success, calls.avg, hour, 40 * hour);
      calls.success += hour;
      // Adds hour calls of 40 * hour each, squared: in hour 2 that is 2 * 80 * 80 = 12 800.
      calls.sumsq += hour * 40 * hour * 40 * hour;
      calls.max_depth = hour % 3;
    }
    clock.now += kOneHour;
    statistics.NextSlot();
    const StatisticsSlot& slot = statistics.SlotAt(statistics.CurrentSlotIndex());
    EXPECT_EQ(slot.web.requests, 10 * hour) << "the hour's difference";
    EXPECT_EQ(slot.system.dberrors, hour);
    EXPECT_EQ(slot.system.mem, uint64_t{1} << 20);
    EXPECT_EQ(slot.documents.at(orders).loaded, 2U);
    EXPECT_EQ(slot.mail, MailStatistics{});
    EXPECT_EQ(slot.flags & kSlotMailPresent, 0) << "no mail-synchronisation service";
  }

  StatisticsSlot sum;
  // Adds the slots with the same operation a caller would use, from the oldest to the newest, to
  // get a sum independent of the running record.
  for (uint16_t index = 0; index < 5; ++index) sum.Accumulate(statistics.SlotAt(index));
  const StatisticsSlot& running = statistics.running();
  EXPECT_EQ(running.system, sum.system);
  EXPECT_EQ(running.web, sum.web);
  EXPECT_EQ(running.documents, sum.documents);
  // 10 + 20 + 30 + 40 + 50.
  EXPECT_EQ(running.web.requests, 150U);
  EXPECT_EQ(running.system.exports, 5U);
  EXPECT_EQ(running.documents.at(orders).loaded, 10U);
  // The invoices are counted although their cache was never touched: a type in the context has its
  // entry even with nothing but zeros.
  EXPECT_EQ(running.documents.size(), 2U);
  EXPECT_EQ(running.system.query_stats.size(), 2U);
  EXPECT_EQ(running.system.query_stats.at({.type = orders}).count, 5U);
  // 1 + 2 + 3 + 4 + 5 calls.
  EXPECT_EQ(running.system.action_stats.at(statistics.InternString(u"export-service")).success, 15U);
  EXPECT_EQ(statistics.SlotAt(4).summary, NSquemot::StatValue{}) << "computed only on demand";
}

// Once the ring is full each roll-over reuses the slot of the hour 35 days
// before: the entries of keys that come again hold this hour's figures, and
// keys the instance no longer has are gone from it.
TEST(StatisticsNextSlot, AReusedSlotHoldsOnlyThisHoursEntries) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics orders_cache;
  FakeTypeCacheStatistics invoices_cache;
  context.types = {{u"orders", &orders_cache}, {u"invoices", &invoices_cache}};
  host.ready_context = &context;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  const char16_t* orders = statistics.InternString(u"orders");
  const char16_t* invoices = statistics.InternString(u"invoices");
  const char16_t* service = statistics.InternString(u"export-service");
  const QueryStatKey kept{.user = 7, .type = orders};
  const QueryStatKey dropped{.user = 8, .type = invoices};
  // Set once and never raised, so the three calls belong to the first hour and later slots find no
  // further calls.
  context.actions[u"export-service"] = {.success = 3, .avg = 40};

  // One roll-over for each slot, so the ring is exactly full afterwards and slot 0 still holds the
  // first hour.
  for (std::size_t hour = 0; hour < kStatisticsSlotCount; ++hour) {
    context.RecordQuery(kept, 100, 10);
    context.RecordQuery(dropped, 100, 10);
    orders_cache.loaded += 1;
    clock.now += kOneHour;
    statistics.NextSlot();
  }
  ASSERT_EQ(statistics.CurrentSlotIndex(), kStatisticsSlotCount - 1);
  ASSERT_EQ(statistics.SlotAt(0).system.query_stats.size(), 2U);
  ASSERT_EQ(statistics.SlotAt(0).system.action_stats.size(), 1U);

  // The instance forgets a query, a type and the service's calls, and runs a
  // query it never ran before: as many keys as the slot held, not the same.
  const QueryStatKey fresh{.user = 9, .type = invoices};
  context.queries.erase(dropped);
  context.RecordQuery(fresh, 50, 5);
  // Removes the invoices, the last type in the list. The orders keep their place and their cache.
  context.types.pop_back();
  context.actions.clear();
  // The query's totals now hold 840 runs of 100 and two of 300. The slot must show the two alone,
  // with 2 * 300 * 300 = 180 000 as its sum of squares.
  context.RecordQuery(kept, 300, 30);
  context.RecordQuery(kept, 300, 30);
  orders_cache.loaded += 5;
  clock.now += kOneHour;
  statistics.NextSlot();

  // After the last index the ring starts again at 0, the slot with the oldest hour.
  ASSERT_EQ(statistics.CurrentSlotIndex(), 0);
  const StatisticsSlot& slot = statistics.SlotAt(0);
  ASSERT_EQ(slot.system.query_stats.size(), 2U);
  EXPECT_EQ(slot.system.query_stats.count(dropped), 0U);
  EXPECT_EQ(slot.system.query_stats.at(fresh).count, 1U);
  EXPECT_EQ(slot.system.query_stats.at(fresh).avg, 50U);
  const QueryStat& stat = slot.system.query_stats.at(kept);
  EXPECT_EQ(stat.count, 2U) << "this hour's runs only";
  EXPECT_EQ(stat.sumsq, 2U * 300 * 300);
  EXPECT_EQ(stat.sumsq_fetch, 2U * 30 * 30);
  EXPECT_TRUE(slot.system.action_stats.empty());
  ASSERT_EQ(slot.documents.size(), 1U);
  EXPECT_EQ(slot.documents.count(invoices), 0U);
  EXPECT_EQ(slot.documents.at(orders).loaded, 5U);
  // The running record keeps the calls although the instance has forgotten the service and the
  // slot that counted them has been written over.
  EXPECT_EQ(statistics.running().system.action_stats.at(service).success, 3U) << "counted in its first hour";
}

TEST(StatisticsNextSlot, FillsTheMailPartWhenTheInstanceHasAMailService) {
  FakeStatisticsHost host;
  FakeMailSource mail;
  host.mail = &mail;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  mail.sent = 3;
  // The clock has not moved, so both slots belong to one hour. The difference is still taken from
  // roll-over to roll-over: 5 - 3 = 2 sent.
  statistics.NextSlot();
  mail.sent = 5;
  statistics.NextSlot();
  const StatisticsSlot& slot = statistics.SlotAt(1);
  EXPECT_NE(slot.flags & kSlotMailPresent, 0);
  EXPECT_EQ(slot.mail.profiles.at(1).sent, 2U);
  EXPECT_EQ(slot.mail.mailboxes, 1U);
}

// A store that refuses the first save and counts the deletions it is asked.
class SavingStatistics final : public Statistics {
 public:
  using Statistics::Statistics;
  // Holds the keys in the order of the accepted saves; a refused save leaves no entry, so the
  // order of the retries can be checked.
  std::vector<int64_t> saved_keys;
  std::vector<int64_t> deleted_keys;
  int refusals = 1;

 protected:
  bool SaveSlot(StatisticsSlot& slot) override {
    // Counts down, so with the default of 1 just the first save is refused and the ones after it
    // go through.
    if (refusals > 0) {
      --refusals;
      return false;
    }
    saved_keys.push_back(slot.key);
    return true;
  }
  bool DeleteStoredRows(int64_t key) override {
    deleted_keys.push_back(key);
    return true;
  }
};

TEST(StatisticsNextSlot, AFailedSaveIsTriedAgainWithTheNextSlot) {
  struct Case {
    const char* name;
    bool delete_statistics;
    // The number of deletions expected after the two roll-overs of a case.
    size_t deletions;
  };
  const Case cases[] = {{"deleting", true, 2}, {"keeping", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStatisticsHost host;
    host.delete_statistics = c.delete_statistics;
    TurnedClock clock{kRollOverStart};
    SavingStatistics statistics(host, clock.AsClock());
    statistics.NextSlot();
    EXPECT_NE(statistics.SlotAt(0).flags & kSlotUnsaved, 0) << "the refused save leaves the mark";
    clock.now += kOneHour;
    statistics.NextSlot();
    // The slot left over from the refused save goes first and the new one after it, so hours are
    // stored in the order of time.
    EXPECT_EQ(statistics.saved_keys, (std::vector<int64_t>{statistics.SlotAt(0).key, statistics.SlotAt(1).key}));
    EXPECT_EQ(statistics.SlotAt(0).flags & kSlotUnsaved, 0);
    EXPECT_EQ(statistics.SlotAt(1).flags & kSlotUnsaved, 0);
    EXPECT_EQ(statistics.deleted_keys.size(), c.deletions);
  }
}

TEST(StatisticsFlushAndClear, EmptiesTheNamedMapsAndKeepsTheNames) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics cache;
  cache.loaded = 4;
  context.types = {{u"orders", &cache}};
  context.actions[u"save-order"] = {.success = 1, .avg = 10};
  host.ready_context = &context;
  host.web_requests = 9;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  // The pointer is kept to compare with after the flush.
  const char16_t* orders = statistics.InternString(u"orders");
  statistics.NextSlot();
  ASSERT_EQ(statistics.SlotAt(0).documents.size(), 1U);
  ASSERT_EQ(statistics.SlotAt(0).system.action_stats.size(), 1U);

  EXPECT_FALSE(statistics.FlushAndClear()) << "nothing can be stored yet";
  // The running record is emptied along with the ring's slots. In both the maps and flags go while
  // the plain counters stay.
  for (const StatisticsSlot* slot : {&statistics.SlotAt(0), &statistics.running()}) {
    EXPECT_TRUE(slot->documents.empty());
    EXPECT_TRUE(slot->system.action_stats.empty());
    EXPECT_EQ(slot->flags, 0);
    EXPECT_EQ(slot->web.requests, 9U) << "counters stay";
  }
  EXPECT_NE(statistics.SlotAt(0).key, 0) << "keys stay";
  // The interned names outlive the flush, so pointers that were handed out before it remain good.
  EXPECT_EQ(statistics.InternString(u"orders"), orders) << "a restart finds the same address";
}

TEST(StatisticsBudget, RecordsTheBudgetAndItsRunningBalance) {
  FakeStatisticsHost host;
  Statistics statistics(host);
  statistics.SetMemoryBudget(1000);
  statistics.SetMemoryBudget(400);
  statistics.SetMemoryBudget(700);
  EXPECT_EQ(statistics.memory_budget(), 700U);
  // The balance adds up the changes from one budget to the next, 1000 - 600 + 300 = 700, and so
  // ends at the budget itself.
  EXPECT_EQ(statistics.budget_balance(), 700);
  EXPECT_FALSE(statistics.IsCacheBoostOn());
}

TEST(StatisticsRingFigures, MergeTheSummaryWithTheDraftAndQueryCaches) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics cache;
  context.types = {{u"orders", &cache}};
  host.ready_context = &context;
  context.draft_cache.RecordMiss();
  context.draft_cache.Hit(2, 5);
  context.query_cache.RecordMiss();
  context.query_cache.RecordMiss();
  host.web_requests = 33;
  TurnedClock clock{kRollOverStart};
  Statistics statistics(host, clock.AsClock());
  statistics.NextSlot();
  const SlotCacheFigures figures = statistics.MergedSlotFigures(0);
  // One miss of the draft cache and two of the query cache. The type's own cache has none, so the
  // summary adds nothing here.
  EXPECT_EQ(figures.misses, 3U);
  EXPECT_EQ(figures.hits, 2U);
  EXPECT_EQ(figures.size, 1000U) << "the size of the last merged cache";
  // The first roll-over has no slot before it, so its requests are the host's whole total.
  EXPECT_EQ(statistics.WebRequests(0), 33U);
}

}  // namespace
}  // namespace vantorel
