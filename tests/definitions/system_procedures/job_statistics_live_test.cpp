// The job, statistics and performance procedures on the live server, called
// through their descriptors as the scheduler, the statistics collector and
// the performance test call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "definitions/system_procedures/job_procedures.h"
#include "definitions/system_procedures/performance_procedures.h"
#include "definitions/system_procedures/statistics_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::Value;

// Shared steps for the tests below: AddHour fills the statistics tables through the add routines,
// and StatisticsKeys reads their ids back with plain SQL. A routine's effect is thus checked
// against the tables themselves and not only against what another routine reports.
class LiveJobStatisticsProcedures : public test_support::LiveSystemProcedures {
 protected:
  // Every row of a query, as text.
  RowSet Query(Database& database, const std::u16string& sql) {
    // A failed statement is reported with the log, but the helper still goes on to read and return
    // rows, so one SQL error can show up as a second, mismatching comparison in the caller.
    EXPECT_TRUE(database.ExecDirect(&log_, sql.c_str())) << test_support::Joined(log_);
    RowSet rows = test_support::ReadRows(database);
    EXPECT_TRUE(database.ResetStatement(&log_, false));
    return rows;
  }

  // The ids of the five statistics tables, each table's sorted, as one text.
  std::string StatisticsKeys() {
    std::string keys;
    for (const char16_t* table :
         {u"tblstatistics", u"tbldocstats", u"tblsyncstats", u"tblquerystats", u"tblindexstats", u"tblactstats"}) {
      // Each table gives one line with a space before every id, such as "tblstatistics: 5 9" and a
      // newline. A table without rows still gives its name and colon, so expected texts must
      // include it.
      keys += test_support::U8(table) + ":";
      for (const Row& row : Query(db_, u"SELECT id FROM " + std::u16string(table) + u" ORDER BY id")) {
        keys += " " + row.at(0).value_or("NULL");
      }
      keys += "\n";
    }
    return keys;
  }

  // One hour with a detail row in every detail table.
  void AddHour(const std::string& id) {
    std::vector<Value> hour(AddStatisticsRoutine().parameters.size(), Value("0"));
    hour[0] = id;
    // The hour row has to come first. Saving an hour drops the detail rows it already has, and
    // with the foreign keys of BuildWithForeignKeys a detail row is refused until its hour exists.
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(CallMain(AddStatisticsRoutine(), hour).ok) << test_support::Joined(log_);
    std::vector<Value> doc(AddDocumentStatisticsRoutine().parameters.size(), Value("0"));
    doc[0] = id;
    doc[1] = "x_doc";
    ASSERT_TRUE(CallMain(AddDocumentStatisticsRoutine(), doc).ok);
    ASSERT_TRUE(CallMain(AddSyncStatisticsRoutine(), {id, "1", "2", "3", "4", "5", "6"}).ok);
    ASSERT_TRUE(CallMain(AddQueryStatisticsRoutine(), {id, "1", "2", "t", "3", "4", "5", "6", "7", "8", "9"}).ok);
    ASSERT_TRUE(CallMain(AddIndexStatisticsRoutine(), {id, "1", "2"}).ok);
    ASSERT_TRUE(CallMain(AddActionStatisticsRoutine(), {id, "act", "1", "2", "3", "4", "5", "6"}).ok);
  }
};

TEST_F(LiveJobStatisticsProcedures, JobsLoadWithTheirNewestLogRowByIdAndSkipDeletedOnes) {
  Build();
  // Both jobs are added and deleted again, so the first load runs with no live job but with ids
  // that have been used.
  for (const char* id : {"3", "7"}) {
    ASSERT_TRUE(CallMain(AddJobRoutine(), {id, "1", std::nullopt, "2", "2026-03-01 10:00:00", "job", "<x/>"}).ok)
        << test_support::Joined(log_);
    ASSERT_TRUE(CallMain(DeleteJobRoutine(), {id}).ok);
  }
  CallResult result = CallMain(LoadJobsRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  ASSERT_EQ(result.sets.size(), 2U);
  // The first set carries the highest job id, and a deleted job still counts: 7 comes back
  // although the second set, the jobs themselves, is empty.
  EXPECT_EQ(result.sets[0], (RowSet{{"7"}}));
  EXPECT_TRUE(result.sets[1].empty());
  EXPECT_EQ(result.status, 0);

  ASSERT_TRUE(CallMain(AddJobRoutine(), {"9", "1", "2", "4", "2026-03-02 08:30:00", "nightly", "<job/>"}).ok);
  // The 12 given here comes back as the seventh column of the loaded job below.
  ASSERT_TRUE(CallMain(JobCountRoutine(), {"9", "12"}).ok);
  // The second row is written later (higher id) but dated earlier.
  ASSERT_TRUE(
      CallMain(AddJobLogRoutine(), {"9", "1", "2026-03-05 00:00:00", "5", "late", "2026-03-05 00:00:01", "a"}).ok)
      << test_support::Joined(log_);
  ASSERT_TRUE(
      CallMain(AddJobLogRoutine(), {"9", "2", "2026-03-04 00:00:00", "8", "early", "2026-03-04 00:00:01", "b"}).ok);
  result = CallMain(LoadJobsRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.sets.at(0), (RowSet{{"9"}}));
  // The first six values are those passed to the add call, then the count 12. Status 8 and the
  // time of March 4 come from the second log row, which wins by its higher id although the first
  // row is dated a day later. The job text closes the row.
  const RowSet expected = {
      {"9", "1", "2", "4", "2026-03-02 08:30:00", "nightly", "12", "8", "2026-03-04 00:00:00", "<job/>"}};
  EXPECT_EQ(result.sets.at(1), expected);

  // The log purge goes by the log row's time.
  ASSERT_TRUE(CallMain(DeleteJobLogRoutine(), {"2026-03-05 00:00:00"}).ok);
  // Only the first log row is left. The purged one had the higher id, so a purge that went by id
  // would have kept the wrong row.
  EXPECT_EQ(Query(db_, u"SELECT status, \"out\" FROM tbljoblog"), (RowSet{{"5", "a"}}));
}

// Each kind's add and get: every column passed comes back in its place.
TEST_F(LiveJobStatisticsProcedures, EveryStatisticsKindRoundTripsAllItsColumns) {
  Build();
  // The members are references, so the descriptors the routine functions return must outlive the
  // vector of pairs.
  struct Pair {
    const RoutineDescriptor& add;
    const RoutineDescriptor& get;
  };
  const std::vector<Pair> pairs = {{AddStatisticsRoutine(), GetStatisticsRoutine()},
                                   {AddDocumentStatisticsRoutine(), GetDocumentStatisticsRoutine()},
                                   {AddSyncStatisticsRoutine(), GetSyncStatisticsRoutine()},
                                   {AddQueryStatisticsRoutine(), GetQueryStatisticsRoutine()},
                                   {AddIndexStatisticsRoutine(), GetIndexStatisticsRoutine()},
                                   {AddActionStatisticsRoutine(), GetActionStatisticsRoutine()}};
  const std::string hour = "9151314442816847872";  // 127 x 256^7
  for (const Pair& pair : pairs) {
    std::vector<Value> arguments = {hour};
    // Parameter 0 is the hour, set above. Each other parameter gets a value made from its own
    // position, 1003 or "name_3" for the third, so two swapped columns cannot pass unnoticed.
    for (std::size_t i = 1; i < pair.add.parameters.size(); ++i) {
      const RoutineParameter& parameter = pair.add.parameters[i];
      arguments.emplace_back(parameter.type == RoutineType::kText ? "name_" + std::to_string(i)
                                                                  : std::to_string(1000 + i));
    }
    const CallResult added = CallMain(pair.add, arguments);
    ASSERT_TRUE(added.ok) << test_support::U8(pair.add.name) << test_support::Joined(log_);
    EXPECT_EQ(added.status, 0);
    const CallResult read = CallMain(pair.get, {hour});
    ASSERT_TRUE(read.ok) << test_support::U8(pair.get.name) << test_support::Joined(log_);
    // The get routine returns one row without the hour itself, its columns in the order of the add
    // routine's parameters; hence the comparison starts at the second argument.
    EXPECT_EQ(read.sets.at(0), (RowSet{Row(arguments.begin() + 1, arguments.end())}))
        << test_support::U8(pair.get.name);
    // An hour that was never stored still yields a result set, only without rows.
    EXPECT_TRUE(CallMain(pair.get, {"1"}).sets.at(0).empty());
  }
  // The columns land in the table's columns of their names.
  EXPECT_EQ(Query(db_, u"SELECT flags, system_job_srv, web_download, system_users FROM tblstatistics"),
            (RowSet{{"1001", "1025", "1053", "1060"}}));
  // An hour saved again replaces the stored hour and drops its detail rows,
  // which the new save then writes afresh; other hours stay.
  AddHour("9151314442816847871");
  std::vector<Value> again(AddStatisticsRoutine().parameters.size(), Value("7"));
  again[0] = hour;
  // Only the hour routine is called this time, so the detail rows missing afterwards were removed
  // by this call.
  const CallResult replaced = CallMain(AddStatisticsRoutine(), again);
  ASSERT_TRUE(replaced.ok) << test_support::Joined(log_);
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(Query(db_, u"SELECT id, flags, system_users FROM tblstatistics ORDER BY id"),
            (RowSet{{"9151314442816847871", "0", "0"}, {hour, "7", "7"}}));
  // Kept in the layout of StatisticsKeys, with leading space and newline. For tblstatistics the
  // newline is cut off so that the second hour can follow on the same line.
  const std::string other = " 9151314442816847871\n";
  EXPECT_EQ(StatisticsKeys(), "tblstatistics:" + other.substr(0, other.size() - 1) + " " + hour +
                                  "\ntbldocstats:" + other + "tblsyncstats:" + other + "tblquerystats:" + other +
                                  "tblindexstats:" + other + "tblactstats:" + other);
}

TEST_F(LiveJobStatisticsProcedures, DeletingStatisticsKeepsTheGivenHourAndRemovesOlderOnesWithTheirDetails) {
  Build();
  // The three ids are consecutive, so a cutoff that is off by one would show in the remaining
  // keys.
  for (const char* hour : {"9151314442816847873", "9151314442816847874", "9151314442816847875"}) AddHour(hour);
  const CallResult result = CallMain(DeleteStatisticsRoutine(), {"9151314442816847875"});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.status, 0);
  const std::string kept = " 9151314442816847875\n";
  EXPECT_EQ(StatisticsKeys(), "tblstatistics:" + kept + "tbldocstats:" + kept + "tblsyncstats:" + kept +
                                  "tblquerystats:" + kept + "tblindexstats:" + kept + "tblactstats:" + kept);
}

// K(id) as the rule states it: 127 x 256^7 + b0 x 256^6 + b1 x 256^5 +
// b2 x 256^4 + b3 x 256^3 + b4 x 256^2 + the bits 48 to 62 of the old key.
uint64_t NewKey(uint64_t old) {
  auto byte = [old](int n) { return (old >> (8 * n)) & 0xFF; };
  const uint64_t p = 256;
  return 127 * p * p * p * p * p * p * p + byte(0) * p * p * p * p * p * p + byte(1) * p * p * p * p * p +
         byte(2) * p * p * p * p + byte(3) * p * p * p + byte(4) * p * p + ((old >> 48) & 0x7FFF);
}

// Adds hours under older keys, with real foreign keys from the detail tables to tblstatistics. The
// sample keys must differ in more than b5, which NewKey drops, or two hours would end up with the
// same new key.
class LiveStatisticsKeyRewrite : public LiveJobStatisticsProcedures {
 protected:
  // Keys of the older form: small, every byte set, b5 set (dropped), and
  // bit 56 (carried in the low bits).
  const std::vector<uint64_t> old_keys_ = {1, 0x000000FF12345678, 0x0102030405060708, 0x0000AB0000000002,
                                           0x01FF00FFFFFFFFFF};

  void BuildWithForeignKeys() {
    Build();
    for (const char16_t* table :
         {u"tbldocstats", u"tblsyncstats", u"tblquerystats", u"tblindexstats", u"tblactstats"}) {
      // These constraints are checked at each statement, so a rewrite cannot point a detail row at
      // a new key before that hour row exists, nor remove an old hour while details still refer to
      // it.
      Run(db_, (u"ALTER TABLE " + std::u16string(table) + u" ADD CONSTRAINT fk_" + table +
                u" FOREIGN KEY (id) REFERENCES tblstatistics (id)")
                   .c_str());
    }
    for (uint64_t key : old_keys_) AddHour(std::to_string(key));
  }
};

TEST_F(LiveStatisticsKeyRewrite, OlderKeysBecomeTheNewFormInEveryTableWithTheirValues) {
  BuildWithForeignKeys();
  // An hour already of the new form stays as it is.
  AddHour("9151314442816847872");
  // Marks each hour with a value derived from its old key, so it can be recognised once the key
  // has changed.
  Run(db_, u"UPDATE tblstatistics SET flags = id % 1000");
  // This key is entered as it is. NewKey would turn 0x7F00000000000000 into 0x7F00000000007F00, so
  // the rewrite has to skip keys already in the new form.
  std::vector<uint64_t> expected_keys = {9151314442816847872ULL};
  for (uint64_t key : old_keys_) expected_keys.push_back(NewKey(key));
  // The new keys do not keep the order of the old ones, since the lowest old byte now weighs most
  // after the 127; StatisticsKeys lists them by id.
  std::sort(expected_keys.begin(), expected_keys.end());
  std::string ids;
  for (std::size_t i = 0; i < expected_keys.size(); ++i) ids += " " + std::to_string(expected_keys[i]);
  // Sorted by value and not by id, because the rewrite changes the order of the ids.
  const RowSet flags_before = Query(db_, u"SELECT flags FROM tblstatistics ORDER BY flags");

  const CallResult result = CallMain(FixStatisticsIdRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  EXPECT_EQ(result.status, 0);
  const std::string line = ids + "\n";
  EXPECT_EQ(StatisticsKeys(), "tblstatistics:" + line + "tbldocstats:" + line + "tblsyncstats:" + line +
                                  "tblquerystats:" + line + "tblindexstats:" + line + "tblactstats:" + line);
  EXPECT_EQ(Query(db_, u"SELECT flags FROM tblstatistics ORDER BY flags"), flags_before);
  // Equal sorted lists would not reveal flags swapped between hours. This ties one hour to its own
  // value: 0x0102030405060708 is 72623859790382856, so its flags must still be 856 under the new
  // key.
  EXPECT_EQ(Query(db_, u"SELECT flags FROM tblstatistics WHERE id = " +
                           NSquemot::ToUtf16(std::to_string(NewKey(0x0102030405060708)))),
            (RowSet{{std::to_string(0x0102030405060708 % 1000)}}));

  // Nothing of the older form is left: a second run changes nothing.
  const std::string after = StatisticsKeys();
  ASSERT_TRUE(CallMain(FixStatisticsIdRoutine(), {}).ok);
  EXPECT_EQ(StatisticsKeys(), after);
}

TEST_F(LiveStatisticsKeyRewrite, ADatabaseWithoutOlderKeysIsLeftAlone) {
  Build();
  AddHour("9151314442816847872");
  const std::string before = StatisticsKeys();
  // The first run already finds nothing to rewrite, and the second shows that such a run leaves
  // nothing behind that would affect a later one.
  for (int run = 0; run < 2; ++run) {
    const CallResult result = CallMain(FixStatisticsIdRoutine(), {});
    ASSERT_TRUE(result.ok) << test_support::Joined(log_);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(StatisticsKeys(), before);
  }
}

// The CHECK added below allows ids under 2 x 2^56. The older sample keys all lie under that, so
// the constraint can be added to the filled table, while a new key starts at 127 x 2^56 and is
// refused.
TEST_F(LiveStatisticsKeyRewrite, AFailingRewriteLeavesEveryTableUnchanged) {
  BuildWithForeignKeys();
  // The last detail table refuses the new keys: the copies, the rewrites
  // before it and the delete must all be undone.
  Run(db_, u"ALTER TABLE tblactstats ADD CONSTRAINT old_keys_only CHECK (id < (2::bigint << 56))");
  const std::string before = StatisticsKeys();
  EXPECT_FALSE(CallMain(FixStatisticsIdRoutine(), {}).ok);
  // Reading the keys also shows that the connection is usable again: PostgreSQL rejects queries in
  // a failed transaction until it is rolled back.
  EXPECT_EQ(StatisticsKeys(), before);
}

TEST_F(LiveJobStatisticsProcedures, PerformanceRecordsKeepTheirOrderAndGoByDate) {
  Build();
  std::vector<Value> timings;
  for (int i = 1; i <= 25; ++i) timings.emplace_back(std::to_string(i));
  ASSERT_TRUE(CallMain(AddPerformanceRoutine(), timings).ok) << test_support::Joined(log_);
  // Only the first timing changes, so cpu tells the two records apart in the queries below.
  timings[0] = "100";
  ASSERT_TRUE(CallMain(AddPerformanceRoutine(), timings).ok);
  // Each timing equals its position, so the expected numbers are parameter positions: write must
  // hold the fifth, sfiles_del the twenty-fifth.
  EXPECT_EQ(Query(db_,
                  u"SELECT cpu, alloc, write, del, act_read, web_read, files_del, sweb_read, sfiles_del FROM "
                  u"tblperf WHERE cpu = 1"),
            (RowSet{{"1", "2", "5", "7", "8", "14", "19", "20", "25"}}));
  // The add call is given no date, so both records get fixed ones here, on either side of the
  // January 15 cutoff.
  Run(db_, u"UPDATE tblperf SET dt = '2026-01-01' WHERE cpu = 1");
  Run(db_, u"UPDATE tblperf SET dt = '2026-02-01' WHERE cpu = 100");
  ASSERT_TRUE(CallMain(DeletePerformanceRoutine(), {"2026-01-15 00:00:00"}).ok);
  EXPECT_EQ(Query(db_, u"SELECT cpu FROM tblperf"), (RowSet{{"100"}}));

  // The scratch rows of both databases come back ordered by their text.
  for (Database* database : {&db_, &archive_}) {
    // The texts are written out of alphabetical order, so rows returned by id or in the order of
    // writing would fail the check below.
    for (const auto& [id, text] : {std::pair{"1", "cherry"}, std::pair{"2", "apple"}, std::pair{"3", "banana"}}) {
      // Call takes the database explicitly, which lets the same steps run on the main and the
      // archive database.
      const CallResult written = test_support::Call(*database, &log_, PerformanceWriteRoutine(), {id, text});
      ASSERT_TRUE(written.ok) << test_support::Joined(log_);
      EXPECT_EQ(written.status, 0);
    }
    const CallResult read = test_support::Call(*database, &log_, PerformanceReadRoutine(), {});
    ASSERT_TRUE(read.ok) << test_support::Joined(log_);
    EXPECT_EQ(read.sets.at(0), (RowSet{{"2", "apple"}, {"3", "banana"}, {"1", "cherry"}}));
    ASSERT_TRUE(test_support::Call(*database, &log_, PerformanceDeleteRoutine(), {}).ok);
    // After the delete, the read still returns its one set, now empty.
    EXPECT_TRUE(test_support::Call(*database, &log_, PerformanceReadRoutine(), {}).sets.at(0).empty());
  }
}

TEST_F(LiveJobStatisticsProcedures, ASecondSchemaCheckQueuesNothing) {
  Build();
  // On failure the first queued text is printed. The empty check is needed because front() on an
  // empty vector is undefined.
  EXPECT_FALSE(Pass()) << test_support::U8(main_texts_.empty() ? u"" : main_texts_.front());
}

}  // namespace
}  // namespace vantorel
