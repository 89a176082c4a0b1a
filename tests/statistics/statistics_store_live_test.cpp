// The slots in a real main database with the statistics tables and
// procedures as the schema installs them: a slot of every kind saved and
// read back, the rows that carry it, saving an hour again, the failures of
// a save and of a read, and the start-up's load of the ring.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/fields/field_definition.h"
#include "definitions/system_procedures/statistics_procedures.h"
#include "foundation/time/hour_stamp.h"
#include "statement_log.h"
#include "statistics/statistics.h"
#include "statistics/statistics_messages.h"
#include "statistics/stored_slot.h"
#include "statistics_fakes.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::Row;
using test_support::RowSet;

// The statistics with the stored slots' operations in reach.
class StoredStatistics final : public Statistics {
 public:
  using Statistics::DeleteStoredRows;
  using Statistics::LoadSlot;
  using Statistics::SaveSlot;
  using Statistics::Statistics;
};

// 14:00 local time on Sunday 13 December 2026, day 346 of the year.
constexpr int64_t kDecemberHour = 0x7F7E0B0D0E00015A;

// The stamp of an hour as its bytes lay it out.
int64_t StampOf(int year, int month, int day, int hour, int weekday, int yearday) {
  // The year sits above the month, the month above the day and so on down, so stamps compare as
  // numbers in the order of time. Years count from 1900 and months from 0: in kDecemberHour, 2026
  // is 0x7E, December 0x0B, day 13 0x0D, hour 14 0x0E, Sunday 0x00 and day 346 is 0x015A. A year
  // outside 1900 to 2155 would not fit its byte and would spill into the 0x7F on top.
  return static_cast<int64_t>((uint64_t{0x7F} << 56) | (uint64_t(year - 1900) << 48) | (uint64_t(month) << 40) |
                              (uint64_t(day) << 32) | (uint64_t(hour) << 24) | (uint64_t(weekday) << 16) |
                              uint64_t(yearday));
}

// Runs the statistics against the scratch database of the base fixture. The statistics log to
// store_log_ while the fixture's own queries log to log_, so a test can demand an empty store_log_
// without its own SQL getting in the way.
class StatisticsStoreLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a fatal failure inside the base set-up returns from that function alone, so it has
    // to be looked for here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    host_.database = &db_;
    host_.log = &store_log_;
    // Closes the old connection before it opens one to the same scratch database. The lambda holds
    // the fixture's address, so it is valid for as long as the fixture lives.
    host_.reconnect = [this] {
      db_.Disconnect();
      return db_.Connect(scratch_params_, name_.c_str());
    };
    host_.ready_context = &context_;
    ASSERT_TRUE(canonical_.Load()) << "the canonical definitions load";
    // Two indexed fields the context knows, and one it does not count.
    for (uint32_t id = 100; id < 200000 && (indexed_.size() < 2 || plain_ == nullptr); ++id) {
      // The ids have gaps, so a null answer just moves on to the next id. The search ends once two
      // indexed fields and one other are found.
      const FieldDefinition* field = canonical_.context().FindField(id);
      if (field == nullptr) continue;
      if (field->IsIndexed() && indexed_.size() < 2) {
        indexed_.push_back(field);
        // The context learns the indexed fields but not plain_, which is why a count kept under
        // plain_ does not survive a save and a read.
        context_.indexed_fields[id] = field;
      } else if (!field->IsIndexed() && plain_ == nullptr) {
        plain_ = field;
      }
    }
    // The tests use indexed_[0], indexed_[1] and plain_ without further checks, so a set-up that
    // found too few fields has to stop here.
    ASSERT_EQ(indexed_.size(), 2U);
    ASSERT_NE(plain_, nullptr);
  }

  // Uses EXPECT rather than ASSERT because an ASSERT cannot return from a function with a result;
  // after a failed statement the test is marked failed and goes on with the rows that ReadRows
  // gives.
  RowSet Query(const std::u16string& sql) {
    EXPECT_TRUE(db_.ExecDirect(&log_, sql.c_str())) << test_support::Joined(log_);
    RowSet rows = test_support::ReadRows(db_);
    // The statistics send their own statements over this same connection, so the query's statement
    // is reset before the rows are handed back.
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return rows;
  }

  int64_t Count(const std::u16string& table) {
    const RowSet rows = Query(u"SELECT count(*) FROM " + table);
    // An answer without a row, or with a null in it, becomes -1. No test expects that number, so
    // it cannot pass for an empty table, which counts 0.
    return rows.empty() ? -1 : std::stoll(rows.at(0).at(0).value_or("-1"));
  }

  // A slot of every kind under `key`, its counters `base` and on.
  void FillSlot(StoredStatistics& statistics, StatisticsSlot& slot, int64_t key, int64_t base) {
    // Clearing first lets a test fill the same slot twice, with nothing of the first filling left
    // in its maps.
    slot.Clear();
    StoredHourValues values{};
    // Consecutive numbers make a swapped pair of columns visible. With base 1000 position 1 holds
    // 1001, and with base 5000 it holds 5001, the figure the test of a second save looks for in
    // system_query_misses.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<int64_t>(i);
    values[0] = 0;
    // A counter past 2^63 travels through the signed column.
    values[5] = static_cast<int64_t>(0x8000000000000001ULL);
    // Spreads the array over the slot's counters. The key and the flags are assigned after it, so
    // they hold the values given here whatever the array brought.
    ReadHourValues(values, slot);
    slot.key = key;
    // Three of these, actual, unsaved and summaryDone, are set so that the round trip can show
    // that they do not come back.
    slot.flags =
        kSlotComplete | kSlotActual | kSlotGap | kSlotUnsaved | kSlotMailPresent | kSlotSummaryDone | kSlotRetained;
    // The summary is not stored; this value makes sure that a read slot with an empty summary
    // proves something.
    slot.summary.hits = 77;
    for (const char16_t* type : {u"invoice", u"order", u"customer"}) {
      StoredDocumentValues document{};
      // The first letter spreads the types apart: with base 1000, invoice starts at 1000 + 100 * 8
      // = 1800, order at 2400 and customer at 1200. A row read back under the wrong type therefore
      // shows.
      for (std::size_t i = 0; i < document.size(); ++i)
        document[i] = base + int64_t{100} * (type[0] - u'a') + int64_t(i);
      NSquemot::StatRecord& record = slot.documents[statistics.InternString(type)];
      ReadDocumentValues(document, record);
      // Not among the stored values; the round-trip test sets it back to 0 before it compares the
      // records.
      record.cache.to_del = 9;
    }
    slot.mail.profiles[11] = {.documents = 1, .sent = 2, .notifications = 3, .handled = 4, .looptime = 5};
    slot.mail.profiles[12] = {.documents = 6, .sent = 7, .notifications = 8, .handled = 9, .looptime = 0};
    slot.system.query_stats[{.user = 7, .setting = 3, .type = statistics.InternString(u"orders")}] = {
        .count = 2, .sumsq = 3, .avg = 4, .disperse = 5, .sumsq_fetch = 6, .avg_fetch = 7, .disperse_fetch = 8};
    // No user, no setting and no type: the key whose parts have nothing to name. It has to come
    // back as this same key.
    slot.system.query_stats[{.user = -1, .setting = -1, .type = nullptr}] = {
        .count = 9, .sumsq = 10, .avg = 11, .disperse = 12, .sumsq_fetch = 13, .avg_fetch = 14, .disperse_fetch = 15};
    // The sum of squares is not zero but the count is, so this entry shows that the count decides
    // whether a query is stored.
    slot.system.query_stats[{.user = 8, .setting = -1, .type = nullptr}] = {
        .count = 0, .sumsq = 1, .avg = 0, .disperse = 0, .sumsq_fetch = 0, .avg_fetch = 0, .disperse_fetch = 0};
    // Depends on base so that a second save can be told from the first: 1001 for base 1000, 5001
    // for base 5000.
    slot.system.index_stats[indexed_[0]].count = static_cast<uint64_t>(base + 1);
    slot.system.index_stats[indexed_[1]].count = 2;
    slot.system.index_stats[plain_].count = 3;
    slot.system.action_stats[statistics.InternString(u"orders.list")] = {
        .success = 1, .fail = 2, .sumsq = 3, .avg = 4, .disperse = 5, .max_depth = 6};
    // The name has 200 characters and comes back with 128, so the read slot holds these figures
    // under a different interned name.
    slot.system.action_stats[statistics.names().InternString(std::u16string(200, u'x'))] = {
        .success = 0, .fail = 1, .sumsq = 4, .avg = 2, .disperse = 0, .max_depth = 1};
    // A largest depth alone does not make a service worth a row: with neither a success nor a
    // failure it is left out.
    slot.system.action_stats[statistics.InternString(u"idle")] = {
        .success = 0, .fail = 0, .sumsq = 0, .avg = 0, .disperse = 0, .max_depth = 3};
  }

  test_support::CanonicalLoad canonical_;
  std::vector<const FieldDefinition*> indexed_;
  const FieldDefinition* plain_ = nullptr;
  test_support::FakeStatisticsContext context_;
  test_support::FakeStatisticsHost host_;
  test_support::CapturedLog store_log_;
  test_support::TurnedClock clock_;
};

TEST_F(StatisticsStoreLive, ASlotOfEveryKindComesBackWithEveryStoredValue) {
  StoredStatistics statistics(host_, clock_.AsClock());
  StatisticsSlot slot;
  FillSlot(statistics, slot, kDecemberHour, 1000);
  ASSERT_TRUE(statistics.SaveSlot(slot)) << test_support::Joined(store_log_);

  StatisticsSlot read;
  // An entry that the stored hour does not have. The count of three documents below holds only if
  // the read removes it first.
  read.documents[statistics.InternString(u"stale")].loaded = 1;
  ASSERT_TRUE(statistics.LoadSlot(kDecemberHour, read)) << test_support::Joined(store_log_);
  EXPECT_EQ(read.key, kDecemberHour);
  EXPECT_EQ(read.flags, kSlotComplete | kSlotGap | kSlotMailPresent | kSlotRetained)
      << "actual, unsaved and summaryDone are not kept";
  EXPECT_EQ(read.summary, NSquemot::StatValue{});
  EXPECT_EQ(read.web, slot.web);
  EXPECT_EQ(read.mail, slot.mail);
  ASSERT_EQ(read.documents.size(), 3U);
  for (auto& [type, record] : slot.documents) {
    // Changes the saved slot itself, which is why the loop binds by plain reference: to_del went
    // in as 9 and is not stored.
    record.cache.to_del = 0;
    ASSERT_EQ(read.documents.count(type), 1U) << NSquemot::ToUtf8(type);
    EXPECT_EQ(read.documents.at(type), record) << NSquemot::ToUtf8(type);
  }

  // What is not stored: a query without samples, an index the context does
  // not count, a service without calls; a long name comes back cut.
  SystemStatistics expected;
  // Starts from what was saved and takes away or renames the entries that a store does not keep,
  // so a new counter is compared without a change here.
  expected.CopyFrom(slot.system);
  expected.query_stats.erase({.user = 8, .setting = -1, .type = nullptr});
  expected.index_stats.erase(plain_);
  expected.action_stats.erase(statistics.InternString(u"idle"));
  // A copy, not a reference, since the entry it comes from is erased in the next statement.
  const ActionStat cut = expected.action_stats.at(statistics.names().InternString(std::u16string(200, u'x')));
  expected.action_stats.erase(statistics.names().InternString(std::u16string(200, u'x')));
  expected.action_stats[statistics.names().InternString(std::u16string(128, u'x'))] = cut;
  EXPECT_EQ(read.system, expected);
  EXPECT_EQ(read.system.query_stats.count({.user = -1, .setting = -1, .type = nullptr}), 1U);
  EXPECT_TRUE(store_log_.lines().empty()) << test_support::Joined(store_log_);

  // An hour with no row reads as a cleared slot with its key.
  ASSERT_TRUE(statistics.LoadSlot(kDecemberHour + (int64_t{1} << 24), read));
  // Adding 1 << 24 raises the hour byte by one, from 14:00 to 15:00, an hour that was not saved.
  // The read still answers true, and the entries left in the slot by the read before are gone.
  EXPECT_EQ(read.key, kDecemberHour + (int64_t{1} << 24));
  EXPECT_EQ(read.flags, 0);
  EXPECT_TRUE(read.documents.empty());
  EXPECT_EQ(read.system, SystemStatistics{});
}

TEST_F(StatisticsStoreLive, TheRowsCarryTheHourStampTheStoredFlagsAndThePackedWords) {
  StoredStatistics statistics(host_, clock_.AsClock());
  // Around the spring change of 2026 (29 March, 02:00 skipped in central
  // Europe), midnight of a new year, and 14:00 of 13 December.
  const std::vector<int64_t> hours = {StampOf(2026, 2, 29, 1, 0, 87), StampOf(2026, 2, 29, 3, 0, 87),
                                      StampOf(2026, 0, 1, 0, 4, 0), StampOf(2025, 11, 31, 23, 3, 364), kDecemberHour};
  EXPECT_EQ(hours.back(), int64_t{9186792440579752282});
  for (int64_t hour : hours) {
    StatisticsSlot slot;
    slot.key = hour;
    slot.flags = kSlotComplete | kSlotMailPresent | kSlotActual;
    // The users fill the low half of a 64-bit word and the service controls the high half:
    // 0x01020304 and 0x08070605 make 0x0807060501020304, which the row holds both as system_value
    // and as system_users.
    slot.system.users = 0x01020304;
    slot.system.service_controls.word = 0x08070605;
    slot.system.files_tested = 3;
    slot.system.files_deleted = 4;
    slot.web.sockets = 9;
    slot.web.waiting = 10;
    slot.mail.mailboxes = 2;
    slot.mail.service_controls.word = 0x01000001;
    ASSERT_TRUE(statistics.SaveSlot(slot)) << test_support::Joined(store_log_);
  }
  RowSet expected;
  // The order of time, which is also the order of the ids: the last hour of 2025, midnight of the
  // new year, 01:00 and 03:00 on 29 March, then December. The hours were saved in another order.
  for (int64_t hour : std::vector<int64_t>{hours[3], hours[2], hours[0], hours[1], hours[4]}) {
    // The flags 9 are complete and mail present, with actual dropped. The files word has the
    // deleted count 4 above the tested count 3. The web word is 10 waiting * 65536 + 9 sockets =
    // 655369, and the mail word has its service controls above the 2 mailboxes.
    expected.push_back({std::to_string(hour), "9", std::to_string(0x0807060501020304LL),
                        std::to_string(0x0807060501020304LL), std::to_string((4LL << 32) | 3), "655369",
                        std::to_string(0x0100000100000002LL)});
  }
  EXPECT_EQ(Query(u"SELECT id, flags, system_value, system_users, system_job_file, web_value, exchange_value "
                  u"FROM tblstatistics ORDER BY id"),
            expected);
}

TEST_F(StatisticsStoreLive, AnHourSavedAgainKeepsOnlyItsLaterRowsAndLogsNothing) {
  StoredStatistics statistics(host_, clock_.AsClock());
  StatisticsSlot slot;
  FillSlot(statistics, slot, kDecemberHour, 1000);
  ASSERT_TRUE(statistics.SaveSlot(slot));
  FillSlot(statistics, slot, kDecemberHour, 5000);
  // The first save wrote a row for this type and for profile 12. Leaving them out now shows that a
  // save replaces the hour's rows instead of adding to them: two document rows and one profile row
  // remain.
  slot.documents.erase(statistics.InternString(u"order"));
  slot.mail.profiles.erase(12);
  ASSERT_TRUE(statistics.SaveSlot(slot)) << test_support::Joined(store_log_);
  EXPECT_EQ(Count(u"tblstatistics"), 1);
  EXPECT_EQ(Count(u"tbldocstats"), 2);
  EXPECT_EQ(Count(u"tblsyncstats"), 1);
  EXPECT_EQ(Query(u"SELECT system_query_misses FROM tblstatistics"), (RowSet{{"5001"}}));
  EXPECT_EQ(
      Query(u"SELECT cnt FROM tblindexstats WHERE xdsid = " + NSquemot::ToUtf16(std::to_string(indexed_[0]->Id()))),
      (RowSet{{"5001"}}));

  // Two roll-overs within one hour make two slots of one key; both are
  // saved, the later one last.
  Run(db_, u"DELETE FROM tblstatistics");
  clock_.now = 1797166800;  // 2026-12-13 12:00 UTC
  Statistics rolling(host_, clock_.AsClock());
  // The host's counter is a running total, so the first slot holds 10 and the second 25 - 10 = 15.
  // The row must show 15, the figure of the slot saved last.
  host_.web_requests = 10;
  rolling.NextSlot();
  clock_.now += 600;
  host_.web_requests = 25;
  rolling.NextSlot();
  EXPECT_EQ(rolling.SlotAt(0).key, rolling.SlotAt(1).key);
  EXPECT_EQ(rolling.SlotAt(1).flags & kSlotUnsaved, 0);
  EXPECT_EQ(Query(u"SELECT web_requests FROM tblstatistics"), (RowSet{{"15"}}));
  EXPECT_TRUE(store_log_.lines().empty()) << test_support::Joined(store_log_);
}

TEST_F(StatisticsStoreLive, AProcedureAnsweringAnErrorLeavesNoRowAndTheNextRollOverSaves) {
  // The document rows' procedure answers 3, after the hour row went in.
  Run(db_, u"ALTER PROCEDURE pradddocstat RENAME TO pradddocstat_kept");
  // The replacement takes the same arguments as the real procedure, built from its definition, so
  // the call itself succeeds and only the returned status reports the failure.
  Run(db_, (u"CREATE PROCEDURE pradddocstat(" + AddDocumentStatisticsRoutine().PostgresStoredArguments() +
            u") LANGUAGE plpgsql AS $$BEGIN return_status := 3; END$$")
               .c_str());
  test_support::FakeTypeCacheStatistics cache;
  // Without a type in the context the slot would have no document entry, and the save would not
  // reach the procedure that fails.
  context_.types.emplace_back(u"invoice", &cache);
  clock_.now = 1797166800;
  Statistics statistics(host_, clock_.AsClock());
  statistics.NextSlot();
  const int64_t key = statistics.SlotAt(0).key;
  EXPECT_EQ(store_log_.Texts(kMsgStatisticsProcedureFailed), (std::vector<std::string>{"3"}));
  // Two lines tell the story: one with the status the procedure returned, and one with the key of
  // the hour that was not saved.
  EXPECT_EQ(store_log_.Texts(kMsgStatisticsNotSaved), (std::vector<std::string>{std::to_string(key)}));
  // The hour row was written before the failing call, so a count of 0 shows that the whole save
  // was rolled back.
  EXPECT_EQ(Count(u"tblstatistics"), 0);
  EXPECT_NE(statistics.SlotAt(0).flags & kSlotUnsaved, 0);

  Run(db_, u"DROP PROCEDURE pradddocstat");
  Run(db_, u"ALTER PROCEDURE pradddocstat_kept RENAME TO pradddocstat");
  // The next hour's roll-over saves its own slot and also the one still marked unsaved, which
  // gives two hour rows with one document row each.
  clock_.now += 3600;
  statistics.NextSlot();
  EXPECT_EQ(statistics.SlotAt(0).flags & kSlotUnsaved, 0);
  EXPECT_EQ(statistics.SlotAt(1).flags & kSlotUnsaved, 0);
  EXPECT_EQ(Count(u"tblstatistics"), 2);
  EXPECT_EQ(Count(u"tbldocstats"), 2);
}

TEST_F(StatisticsStoreLive, AConnectionEndedBeforeASaveFailsItAndTheNextRollOverSaves) {
  // Asked over db_, so the answer is the server process behind the connection that the statistics
  // use. It is ended from the admin connection.
  const RowSet backend = Query(u"SELECT pg_backend_pid()");
  ASSERT_EQ(backend.size(), 1U);
  Run(admin_, (u"SELECT pg_terminate_backend(" + NSquemot::ToUtf16(*backend[0][0]) + u")").c_str());
  clock_.now = 1797166800;
  Statistics statistics(host_, clock_.AsClock());
  statistics.NextSlot();
  EXPECT_EQ(store_log_.Texts(kMsgStatisticsNotSaved),
            (std::vector<std::string>{std::to_string(statistics.SlotAt(0).key)}));
  EXPECT_NE(statistics.SlotAt(0).flags & kSlotUnsaved, 0);

  clock_.now += 3600;
  statistics.NextSlot();
  EXPECT_EQ(statistics.SlotAt(0).flags & kSlotUnsaved, 0) << test_support::Joined(store_log_);
  EXPECT_EQ(Count(u"tblstatistics"), 2);
}

TEST_F(StatisticsStoreLive, AReadFailingInItsThirdDetailQueryKeepsWhatWasReadBefore) {
  StoredStatistics statistics(host_, clock_.AsClock());
  StatisticsSlot slot;
  FillSlot(statistics, slot, kDecemberHour, 1000);
  ASSERT_TRUE(statistics.SaveSlot(slot));
  // The detail rows are read in the order documents, mail profiles, queries, indexes, services.
  // Taking away the queries' function leaves the first two filled and the maps after them empty.
  Run(db_, u"ALTER FUNCTION prgetquerystat RENAME TO prgetquerystat_kept");
  StatisticsSlot read;
  EXPECT_FALSE(statistics.LoadSlot(kDecemberHour, read));
  EXPECT_EQ(read.key, kDecemberHour);
  EXPECT_EQ(read.web, slot.web);
  EXPECT_EQ(read.documents.size(), 3U);
  EXPECT_EQ(read.mail.profiles.size(), 2U);
  EXPECT_TRUE(read.system.query_stats.empty());
  EXPECT_TRUE(read.system.action_stats.empty());
  // The connection stays usable.
  Run(db_, u"ALTER FUNCTION prgetquerystat_kept RENAME TO prgetquerystat");
  EXPECT_TRUE(statistics.LoadSlot(kDecemberHour, read)) << test_support::Joined(store_log_);
  // Two of the three queries in the slot: the one with a count of 0 was not stored.
  EXPECT_EQ(read.system.query_stats.size(), 2U);
}

class StatisticsLoadLive : public StatisticsStoreLive {
 protected:
  // Stores one hour `hours_ago` before the clock's, with `requests` web
  // requests.
  void StoreHour(StoredStatistics& statistics, int hours_ago, uint64_t requests) {
    std::tm local{};
    (void)localtime_r(&clock_.now, &local);
    StatisticsSlot slot;
    // Built from the test's clock in the same way as the keys the tests expect of Load, so a
    // stored hour meets its place in the ring exactly. The step back must fit an int16_t.
    slot.key = static_cast<int64_t>(
        NSquemot::AddHoursToHourStamp(NSquemot::MakeHourStamp(&local), static_cast<int16_t>(-hours_ago)));
    slot.flags = kSlotComplete;
    slot.web.requests = requests;
    slot.documents[statistics.InternString(u"invoice")].loaded = requests;
    ASSERT_TRUE(statistics.SaveSlot(slot)) << test_support::Joined(store_log_);
  }

  std::vector<std::string> Sent() { return statement_log_.SinceLastLook(); }

  void WatchStatements() { statement_log_.Watch(*cluster_, db_); }

  test_support::StatementLog statement_log_;
};

TEST_F(StatisticsLoadLive, EveryStoredHourLandsAtItsPlaceAndTheCurrentHourLast) {
  clock_.now = 1797166800;
  StoredStatistics statistics(host_, clock_.AsClock());
  // The ring covers 35 days, 840 hours. 839 hours ago is therefore its first slot, and 900 hours
  // ago lies before it and must be left alone.
  const std::vector<int> stored = {0, 1, 5, 400, 839, 900};
  // The number of requests names the hour, 1005 for five hours ago, so a slot filled from the
  // wrong row is noticed.
  for (int hours_ago : stored) StoreHour(statistics, hours_ago, 1000 + static_cast<uint64_t>(hours_ago));
  // Watching begins after the hours are stored, so the statements counted below are those of Load
  // and not those of the saves.
  WatchStatements();
  ASSERT_TRUE(statistics.Load()) << test_support::Joined(store_log_);
  EXPECT_EQ(statistics.CurrentSlotIndex(), kStatisticsSlotCount - 1);
  std::tm local{};
  (void)localtime_r(&clock_.now, &local);
  const NSquemot::HourStamp now = NSquemot::MakeHourStamp(&local);
  for (int hours_ago = 0; hours_ago < kStatisticsSlotCount; ++hours_ago) {
    // The current hour is last, so an hour's place is 839 less its distance: five hours ago is
    // slot 834.
    const StatisticsSlot& slot = statistics.SlotAt(static_cast<uint16_t>(kStatisticsSlotCount - 1 - hours_ago));
    // A slot has its key even when no row was stored for its hour.
    ASSERT_EQ(slot.key, static_cast<int64_t>(NSquemot::AddHoursToHourStamp(now, static_cast<int16_t>(-hours_ago))));
    const bool is_stored = std::find(stored.begin(), stored.end(), hours_ago) != stored.end();
    EXPECT_EQ(slot.web.requests, is_stored ? 1000U + static_cast<uint64_t>(hours_ago) : 0U) << hours_ago;
    EXPECT_EQ(slot.flags, is_stored ? kSlotComplete : 0) << hours_ago;
  }
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(test_support::Occurrences(sent, "prfixstatid"), 1U);
  EXPECT_EQ(test_support::Occurrences(sent, "prdelstats"), 0U);
  EXPECT_EQ(Count(u"tblstatistics"), 6) << "with delete_statistics off nothing goes";

  // Nor does a roll-over delete anything.
  statistics.NextSlot();
  EXPECT_EQ(test_support::Occurrences(Sent(), "prdelstats"), 0U);
  EXPECT_TRUE(store_log_.lines().empty()) << test_support::Joined(store_log_);
}

TEST_F(StatisticsLoadLive, WithDeletingOnTheOlderHoursGoAndAnUnreadableHourIsLoggedOnce) {
  clock_.now = 1797166800;
  StoredStatistics statistics(host_, clock_.AsClock());
  // Three of these lie within the ring; 840 is the first distance outside it, one hour older than
  // the oldest slot.
  for (int hours_ago : {2, 3, 839, 840, 1000}) StoreHour(statistics, hours_ago, 5);
  host_.delete_statistics = true;
  // Every stored hour fails at its document rows.
  Run(db_, u"ALTER FUNCTION prgetdocstat RENAME TO prgetdocstat_kept");
  // Load reports the failure but still lays out the whole ring, as the current index below shows.
  EXPECT_FALSE(statistics.Load());
  // Three stored hours fail to read, yet one line is logged for the load and not one for each
  // hour.
  EXPECT_EQ(store_log_.Texts(kMsgStatisticsHourUnread).size(), 1U) << test_support::Joined(store_log_);
  EXPECT_EQ(Count(u"tblstatistics"), 3) << "the hours before the ring's first are gone";
  EXPECT_EQ(Count(u"tbldocstats"), 3);
  EXPECT_EQ(statistics.CurrentSlotIndex(), kStatisticsSlotCount - 1);
  // What the failing hours read before their document rows stays.
  EXPECT_EQ(statistics.SlotAt(kStatisticsSlotCount - 1 - 2).web.requests, 5U);

  Run(db_, u"ALTER FUNCTION prgetdocstat_kept RENAME TO prgetdocstat");
  EXPECT_TRUE(statistics.Load()) << test_support::Joined(store_log_);
  // Still the one line of the load before; the repaired load added none.
  EXPECT_EQ(store_log_.Texts(kMsgStatisticsHourUnread).size(), 1U);
  EXPECT_EQ(statistics.SlotAt(kStatisticsSlotCount - 1 - 2).documents.size(), 1U);
}

}  // namespace
}  // namespace vantorel
