// Snapshots of the live counters (the totals since start, the activity since
// the last roll-over) and of a given hour: from the ring, the future, or the
// database for an hour the ring no longer holds.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include "foundation/time/hour_stamp.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"

namespace vantorel {
namespace {

using test_support::FakeMailSource;
using test_support::FakeStatisticsContext;
using test_support::FakeStatisticsHost;
using test_support::FakeTypeCacheStatistics;
using test_support::TurnedClock;

constexpr std::time_t kSnapshotStart = 1'699'999'800;  // ten minutes into an hour in every whole-hour zone
constexpr std::time_t kSnapshotHour = 3600;

// Statistics whose database read the test scripts: the hours it holds, and
// whether the read fails (after writing what it read so far).
class ScriptedStoreStatistics final : public Statistics {
 public:
  using Statistics::Statistics;
  std::map<int64_t, uint64_t> stored_dberrors;  // hour → its database errors
  bool fail = false;
  std::vector<int64_t> reads;

 protected:
  bool LoadSlot(int64_t key, StatisticsSlot& slot) override {
    reads.push_back(key);
    const auto found = stored_dberrors.find(key);
    if (found != stored_dberrors.end()) {
      slot.key = key;
      slot.flags = kSlotComplete;
      slot.system.dberrors = found->second;
    }
    if (fail) slot.system.imports = 99;  // read before the failure
    return !fail;
  }
};

int64_t HoursFrom(int64_t stamp, int hours) {
  return static_cast<int64_t>(
      NSquemot::AddHoursToHourStamp(static_cast<NSquemot::HourStamp>(stamp), static_cast<int16_t>(hours)));
}

TEST(StatisticsSnapshotCurrent, WithoutAnEarlierSlotGivesTheTotalsSinceStart) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics orders;
  FakeMailSource mail;
  orders.loaded = 7;
  context.types = {{u"orders", &orders}};
  context.users = 4;
  host.ready_context = &context;
  host.mail = &mail;
  host.web_requests = 30;
  host.jobs.imports = 5;
  mail.sent = 6;
  TurnedClock clock{kSnapshotStart};
  Statistics statistics(host, clock.AsClock());
  statistics.SetMemoryBudget(1 << 20);
  statistics.NextSlot();  // the totals since start count what a roll-over took too
  orders.loaded = 9;
  host.web_requests = 45;

  StatisticsSlot slot;
  slot.system.dberrors = 77;  // a reused slot: overwritten
  statistics.SnapshotCurrent(slot, nullptr);
  EXPECT_EQ(slot.key, 0);
  EXPECT_EQ(slot.flags, kSlotComplete | kSlotActual | kSlotMailPresent | kSlotSummaryDone);
  EXPECT_EQ(slot.documents.at(statistics.InternString(u"orders")).loaded, 9U);
  EXPECT_EQ(slot.web.requests, 45U);
  EXPECT_EQ(slot.system.imports, 5U);
  EXPECT_EQ(slot.system.users, 4U);
  EXPECT_EQ(slot.system.dberrors, 0U);
  EXPECT_EQ(slot.system.mem, 0U) << "the budget is a roll-over's figure";
  EXPECT_EQ(slot.mail.profiles.at(1).sent, 6U);
  EXPECT_EQ(host.users_cleared, 1) << "only the roll-over empties the users seen";

  host.ready_context = nullptr;
  host.mail = nullptr;
  statistics.SnapshotCurrent(slot, nullptr);
  EXPECT_EQ(slot.flags, kSlotComplete | kSlotActual | kSlotSummaryDone);
  EXPECT_TRUE(slot.documents.empty());
  EXPECT_TRUE(slot.mail.profiles.empty());
}

TEST(StatisticsSnapshotCurrent, AgainstTheRunningRecordGivesTheActivitySinceTheRollOver) {
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics orders;
  FakeMailSource mail;
  context.types = {{u"orders", &orders}};
  host.ready_context = &context;
  host.mail = &mail;
  TurnedClock clock{kSnapshotStart};
  Statistics statistics(host, clock.AsClock());
  orders.loaded = 10;
  host.web_requests = 100;
  host.jobs.exports = 3;
  mail.sent = 4;
  statistics.NextSlot();
  orders.loaded = 16;
  host.web_requests = 130;
  host.jobs.exports = 4;
  mail.sent = 9;

  StatisticsSlot slot;
  statistics.LockSpin();
  statistics.SnapshotCurrent(slot, &statistics.running());
  const uint64_t running_requests = statistics.running().web.requests;
  statistics.UnlockSpin();
  EXPECT_EQ(slot.documents.at(statistics.InternString(u"orders")).loaded, 6U);
  EXPECT_EQ(slot.web.requests, 30U);
  EXPECT_EQ(slot.system.exports, 1U);
  EXPECT_EQ(slot.mail.profiles.at(1).sent, 5U);
  EXPECT_EQ(running_requests, 100U) << "the running record is only read";
}

TEST(StatisticsSnapshotAt, FindsTheHourInTheRingInTheFutureOrInTheDatabase) {
  FakeStatisticsHost host;
  TurnedClock clock{kSnapshotStart};
  ScriptedStoreStatistics statistics(host, clock.AsClock());
  // Three hours of this run, each with as many database errors as its number.
  for (uint64_t hour = 1; hour <= 3; ++hour) {
    host.counters.dberrors += hour;
    statistics.NextSlot();
    clock.now += kSnapshotHour;
  }
  const int64_t current = statistics.SlotAt(2).key;
  const int64_t old_stored = HoursFrom(current, -900);
  const int64_t old_missing = HoursFrom(current, -901);
  statistics.stored_dberrors[old_stored] = 42;

  struct Case {
    const char* name;
    int64_t hour;
    int64_t key;
    uint8_t flags;
    uint64_t dberrors;
    bool read;
  };
  const Case cases[] = {
      {"the current hour", current, current, kSlotActual | kSlotComplete, 3, false},
      {"two hours back", HoursFrom(current, -2), statistics.SlotAt(0).key, kSlotActual, 1, false},
      {"an hour the ring keeps but this run did not fill", HoursFrom(current, -839), 0, 0, 0, false},
      {"an hour ahead", HoursFrom(current, 1), 0, 0, 0, false},
      {"an old hour the database holds", old_stored, old_stored, kSlotComplete, 42, true},
      {"an old hour the database lacks", old_missing, old_missing, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statistics.reads.clear();
    StatisticsSlot slot;
    slot.system.dberrors = 1000;  // a reused slot: nothing of it stays
    statistics.SnapshotAt(slot, c.hour);
    EXPECT_EQ(slot.key, c.key);
    EXPECT_EQ(slot.flags & ~(kSlotUnsaved | kSlotSummaryDone), c.flags);
    EXPECT_EQ(slot.system.dberrors, c.dberrors);
    EXPECT_EQ(statistics.reads, c.read ? std::vector<int64_t>{c.hour} : std::vector<int64_t>{});
  }
}

TEST(StatisticsSnapshotAt, BeforeTheRingIsLoadedEveryHourComesFromTheDatabase) {
  FakeStatisticsHost host;
  ScriptedStoreStatistics statistics(host);
  const int64_t now = static_cast<int64_t>(NSquemot::MakeHourStamp(nullptr));
  statistics.stored_dberrors[now] = 8;
  StatisticsSlot slot;
  statistics.SnapshotAt(slot, now);
  EXPECT_EQ(slot.system.dberrors, 8U);
  statistics.SnapshotAt(slot, HoursFrom(now, 5));
  EXPECT_EQ(slot.key, HoursFrom(now, 5)) << "a future hour is asked of the database too";
  EXPECT_EQ(statistics.reads.size(), 2U);

  // A failed read leaves nothing of what it read: an empty slot of the hour.
  statistics.fail = true;
  statistics.SnapshotAt(slot, now);
  EXPECT_EQ(slot.key, now);
  EXPECT_EQ(slot.flags, 0);
  EXPECT_EQ(slot.system.dberrors, 0U);
  EXPECT_EQ(slot.system.imports, 0U);
}

}  // namespace
}  // namespace vantorel
