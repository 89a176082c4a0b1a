// The job-table writers on SQL Server, through the scripted driver: the
// call texts and how each parameter is bound with either character kind,
// and what a refused or failed deletion does to the job.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "job_world.h"
#include "local_time_zone.h"
#include "scheduler/model/job.h"
#include "scripted_database_test.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

using test_support::FakeBoundParameter;
using test_support::FakeJobHost;
using test_support::FakeResponse;
using test_support::LocalWallTime;

// A kind that writes its rows through the job table's own writers.
class TableTestJob final : public Job {
 public:
  explicit TableTestJob(FakeJobHost& job_host) : Job(&job_host, nullptr, u"Test") {}
  [[nodiscard]] bool Execute() override { return true; }
};

// What one parameter must be bound as.
struct ExpectedBinding {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN column_size;
  SQLSMALLINT digits;
  // A byte length, SQL_NTS for text that ends at its null character, SQL_NULL_DATA for a null, or
  // 0 for the numbers.
  SQLLEN indicator;
  std::string bytes;  // compared when not empty
};

// The bytes as they lie in memory, two for each unit: u"hotovo" gives 12, which is also the
// indicator expected for it.
std::string TableBytesOf(std::u16string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * 2};
}

std::string TableNumberBytes(int64_t value) { return {reinterpret_cast<const char*>(&value), sizeof value}; }

// Joins a job to the scripted driver, which records the executed texts and bound parameters and
// answers from its responses table. A call without a slot goes through host_.main_database, here
// the fixture's own db_.
class JobTableSqlServerTest : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    host_.main_database = &db_;
    host_.now = LocalWallTime(2026, 3, 10, 8, 30, 0);
    // The id, the user and the run number all differ, so parameters bound in the wrong order show
    // up when the bytes are compared.
    job_.id = 41;
    job_.user = 7;
    job_.type = kJobTypeExport;
    job_.run_number = 3;
    job_.next_run = LocalWallTime(2026, 3, 10, 9, 0, 0);
  }

  // Compares everything bound since bound_parameters was last cleared, so the caller has to clear
  // it before the call under test; otherwise the count no longer matches.
  void ExpectBindings(const std::vector<ExpectedBinding>& expected, const std::string& label) {
    std::vector<FakeBoundParameter> bound = driver_.bound_parameters;
    ASSERT_EQ(bound.size(), expected.size() + 1) << label;
    EXPECT_EQ(bound[0].direction, SQL_PARAM_OUTPUT) << label;  // the return value
    EXPECT_EQ(bound[0].c_type, SQL_C_SLONG) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const FakeBoundParameter& got = bound[i + 1];
      const ExpectedBinding& want = expected[i];
      // ODBC counts parameters from 1 and the return value is the first, so expected[0] is
      // parameter 2.
      const std::string where = label + ", parameter " + std::to_string(i + 2);
      EXPECT_EQ(got.direction, SQL_PARAM_INPUT) << where;
      EXPECT_EQ(got.c_type, want.c_type) << where;
      EXPECT_EQ(got.sql_type, want.sql_type) << where;
      EXPECT_EQ(got.column_size, want.column_size) << where;
      EXPECT_EQ(got.digits, want.digits) << where;
      EXPECT_EQ(got.indicator, want.indicator) << where;
      if (!want.bytes.empty()) EXPECT_EQ(got.bytes, want.bytes) << where;
    }
  }

  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  FakeJobHost host_;
  // Takes host_ in its initializer, so it has to stay declared after it; it is then also destroyed
  // first.
  TableTestJob job_{host_};
};

// Both passes use the same job_, so each pass sets the name and the impersonator afresh, and the
// end of the loop removes the deleted flag.
TEST_F(JobTableSqlServerTest, CallTextsAndBindingsFollowTheCharacterKind) {
  // Carries no bytes, so only the way a number is bound is compared.
  const ExpectedBinding number{SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, ""};
  for (const bool unicode : {true, false}) {
    host_.MutableSettings().SetFlag(flag::unicodedb, unicode);
    // The setting changes only the SQL type of the column. The C type follows the text the caller
    // hands over, so wide text remains SQL_C_WCHAR even for a narrow column.
    const SQLSMALLINT variable = unicode ? SQL_WVARCHAR : SQL_VARCHAR;
    const SQLSMALLINT long_text = unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    // Column sizes count characters: 2^30 - 1 for the two-byte kind and 2^31 - 1 for the one-byte
    // kind.
    const SQLULEN long_size = unicode ? 1073741823 : 2147483647;
    const std::string kind = unicode ? "unicode" : "narrow";
    // The driver keeps no bytes of a timestamp; their values show in the
    // rows of the live tests.
    const std::string start;

    // With a name and an impersonator.
    job_.name = u"Noční export";
    job_.impersonator = 5;
    driver_.bound_parameters.clear();
    ASSERT_TRUE(job_.AddToDatabase(u"<job type=\"export\"/>", nullptr)) << kind;
    EXPECT_EQ(driver_.executed.back(), u"{? = call praddjob(?,?,?,?,?,?,?)}");
    ExpectBindings({{SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(41)},
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(7)},
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(5)},
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(kJobTypeExport)},
                    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, sizeof(SQL_TIMESTAMP_STRUCT), start},
                    {SQL_C_WCHAR, variable, 128, 0, SQL_NTS, ""},
                    {SQL_C_WCHAR, long_text, long_size, 0, SQL_NTS, ""}},
                   kind + " add");
    EXPECT_EQ(job_.State() & kJobHasRow, kJobHasRow);
    EXPECT_EQ(job_.Options() & kJobInDb, kJobInDb);

    // Without either, and without the element.
    job_.name.clear();
    // 0 and an empty name mean none and must be bound as nulls, not as the number 0 or an empty
    // text. The parameters keep their places and types.
    job_.impersonator = 0;
    driver_.bound_parameters.clear();
    ASSERT_TRUE(job_.AddToDatabase(std::nullopt, nullptr)) << kind;
    ExpectBindings({number,
                    number,
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, SQL_NULL_DATA, ""},
                    number,
                    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, sizeof(SQL_TIMESTAMP_STRUCT), start},
                    {SQL_C_WCHAR, variable, 128, 0, SQL_NULL_DATA, ""},
                    {SQL_C_WCHAR, long_text, long_size, 0, SQL_NULL_DATA, ""}},
                   kind + " add without name");

    // The log rows.
    host_.now = LocalWallTime(2026, 3, 10, 9, 0, 2);
    // Serves for both timestamps of a log call, the due time and the time of writing. The size 23
    // is the length of a date and time with three decimals: 10 + 1 + 8 + 1 + 3.
    const ExpectedBinding stamp{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, sizeof(SQL_TIMESTAMP_STRUCT), start};
    driver_.bound_parameters.clear();
    // Log texts are bound with their byte length, 5 for "chyba" and 7 for "out put", instead of
    // SQL_NTS as in the add call.
    ASSERT_TRUE(job_.LogRun(kJobLogFailed, "chyba", "out put"));
    EXPECT_EQ(driver_.executed.back(), u"{? = call praddjoblog(?,?,?,?,?,?,?)}");
    ExpectBindings({{SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(41)},
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(3)},
                    stamp,
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(kJobLogFailed)},
                    {SQL_C_CHAR, variable, 800, 0, 5, "chyba"},
                    stamp,
                    {SQL_C_CHAR, long_text, long_size, 0, 7, "out put"}},
                   kind + " log");
    driver_.bound_parameters.clear();
    // The detail is wide here, yet the absent output is still bound as SQL_C_CHAR, with a null
    // indicator.
    ASSERT_TRUE(job_.LogRunWide(kJobLogSucceeded, u"hotovo", std::nullopt));
    ExpectBindings({number,
                    number,
                    stamp,
                    number,
                    {SQL_C_WCHAR, variable, 800, 0, 12, TableBytesOf(u"hotovo")},
                    stamp,
                    {SQL_C_CHAR, long_text, long_size, 0, SQL_NULL_DATA, ""}},
                   kind + " wide log");

    driver_.bound_parameters.clear();
    // Has to come before the deletion, which clears kJobHasRow; for a job without a row
    // UpdateRunCount sends nothing.
    ASSERT_TRUE(job_.UpdateRunCount());
    EXPECT_EQ(driver_.executed.back(), u"{? = call prjobcount(?,?)}");
    ExpectBindings({{SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(41)},
                    {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(3)}},
                   kind + " count");

    driver_.bound_parameters.clear();
    ASSERT_TRUE(job_.DeleteFromDatabase(kNoJobTime));
    EXPECT_EQ(driver_.executed.back(), u"{? = call prdeljob(?)}");
    ExpectBindings({{SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 0, TableNumberBytes(41)}}, kind + " delete");
    EXPECT_EQ(job_.State() & (kJobHasRow | kJobDeleted), kJobDeleted);
    // Lets the narrow pass start without the deleted flag, as the unicode pass did.
    job_.ClearState(kJobDeleted);
  }
}

// A refusal by the routine moves the job onto a one-hour grid from its next
// run and takes its plan away; a failed call and a call without retry
// change nothing but the deleted flag.
TEST_F(JobTableSqlServerTest, ARefusedDeletionRetriesOnTheHourGrid) {
  struct Case {
    const char* name;
    FakeResponse response;
    int64_t retry_time;
    bool moves;
  };
  const int64_t next = LocalWallTime(2026, 3, 10, 9, 0, 0);
  const int64_t now = LocalWallTime(2026, 3, 10, 11, 20, 0);
  // A refusal is a call that succeeds and returns 1; a failure is a call that ends in SQL_ERROR.
  // Only a refusal together with a retry time moves the job.
  const std::vector<Case> cases = {
      {"refused", {.outputs = {{1}}}, now, true},
      {"refused without retry", {.outputs = {{1}}}, kNoJobTime, false},
      {"failed", {.code = SQL_ERROR, .diagnostics = {{u"42000", 50000, u"refused by the server"}}}, now, false},
  };
  for (const Case& c : cases) {
    driver_.responses[u"{? = call prdeljob(?)}"] = c.response;
    // Replaces the whole state, which also removes the deleted flag left by the case before.
    job_.state.store(kJobHasRow);
    job_.plan = JobPlan{kPlanMonths, 1};
    job_.next_run = next;
    job_.end_time = LocalWallTime(2026, 12, 31);
    EXPECT_FALSE(job_.DeleteFromDatabase(c.retry_time)) << c.name;
    // The job counts as deleted even though the call did not succeed, and it keeps kJobHasRow
    // because the row is still there.
    EXPECT_EQ(job_.State(), kJobHasRow | kJobDeleted) << c.name;
    if (c.moves) {
      // From 09:00 in steps of one hour the grid gives 10:00, 11:00 and 12:00, and 12:00 is the
      // first of these after the retry time 11:20.
      EXPECT_EQ(job_.next_run, LocalWallTime(2026, 3, 10, 12, 0, 0)) << c.name;
      EXPECT_EQ(job_.plan.kind, kPlanNone) << c.name;
      EXPECT_EQ(job_.end_time, kNoJobTime) << c.name;
    } else {
      EXPECT_EQ(job_.next_run, next) << c.name;
      EXPECT_EQ(job_.plan, (JobPlan{kPlanMonths, 1})) << c.name;
      EXPECT_EQ(job_.end_time, LocalWallTime(2026, 12, 31)) << c.name;
    }
  }
  // No main database at all counts as a refusal; no slot as a failure.
  host_.main_database = nullptr;
  job_.state.store(kJobHasRow);
  job_.plan = JobPlan{};
  job_.next_run = next;
  EXPECT_FALSE(job_.DeleteFromDatabase(now));
  EXPECT_EQ(job_.next_run, LocalWallTime(2026, 3, 10, 12, 0, 0));
  // The host has no open_slot function in this fixture, so an empty slot counts as not open. That
  // is a failure, and next_run keeps its value.
  std::unique_ptr<ServerDatabase> slot;
  job_.next_run = next;
  EXPECT_FALSE(job_.DeleteFromDatabase(now, &slot));
  EXPECT_EQ(job_.next_run, next);
  EXPECT_FALSE(job_.AddToDatabase(u"<job/>", &slot));
  EXPECT_FALSE(job_.AddToDatabase(u"<job/>", nullptr));
  // A job never stored, and one not in the job table, touch nothing.
  driver_.executed.clear();
  // Has no kJobHasRow, so both calls succeed without reaching the driver and the deletion only
  // sets the flag.
  TableTestJob fresh(host_);
  EXPECT_TRUE(fresh.UpdateRunCount());
  EXPECT_TRUE(fresh.DeleteFromDatabase(now));
  EXPECT_EQ(fresh.State(), kJobDeleted);
  EXPECT_TRUE(driver_.executed.empty());
}

}  // namespace
}  // namespace vantorel
