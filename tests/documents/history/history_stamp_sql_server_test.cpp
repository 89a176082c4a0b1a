// The change stamps a save writes, through the scripted driver on SQL
// Server: the main and archive calls of each dependent node in ascending
// node id, their parameters as bound, and a non-zero status.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "documents/history/history_stamp.h"
#include "foundation/text/utf.h"
#include "local_time_zone.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

// Runs HistoryStamp::WriteHistory against a scripted driver and checks what reached it: the text
// of each call, the parameters as bound, and the outcome when a procedure returns a non-zero
// status. Each test files dependents by node id, writes the stamp at the fixed instant at_, then
// reads the driver's records back through Executed and Bound. Both helpers copy under the driver's
// mutex, so the checks work on snapshots. The same connection serves as main database and archive,
// which puts both sides' calls into one ordered record.
class HistoryStampSqlServer : public test_support::ScriptedDatabaseTest {
 protected:
  std::vector<std::string> Executed() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    std::vector<std::string> texts;
    for (const std::u16string& text : driver_.executed) texts.push_back(NSquemot::ToUtf8(text));
    return texts;
  }
  std::vector<test_support::FakeBoundParameter> Bound() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    return driver_.bound_parameters;
  }

  // The expected local values rest on this zone: Prague is two hours ahead of UTC in June, so
  // 10:13:20 is bound as 12:13:20.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  // 2026-06-09 10:13:20.250 UTC, 12:13:20 in Prague.
  timespec at_{1781000000, 250000000};
};

// A buffer of any other size gives an all-zero stamp, so a wrongly bound parameter fails the field
// comparison instead of being read past its end.
SQL_TIMESTAMP_STRUCT BoundStamp(const test_support::FakeBoundParameter& parameter) {
  SQL_TIMESTAMP_STRUCT stamp{};
  if (parameter.bytes.size() == sizeof(stamp)) std::memcpy(&stamp, parameter.bytes.data(), sizeof(stamp));
  return stamp;
}

TEST_F(HistoryStampSqlServer, EachDependentNodeIsStampedOnMainThenArchive) {
  struct Case {
    const char* name;
    bool small_date_time;
    std::uint32_t date_size;
    SQLSMALLINT date_digits;
  };
  // Only the date parameter follows the column kind, 23 and 3 against 16 and 0; the time and the
  // universal time are expected at 23 and 3 in both cases.
  const Case cases[] = {{"date-time columns", false, 23, 3}, {"short date-time columns", true, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The driver outlives a case, so its records are emptied first; the counts and indexes below
      // hold for one save only.
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      driver_.executed.clear();
      driver_.bound_parameters.clear();
    }
    HistoryStamp stamp(c.small_date_time, nullptr, {}, false, &at_);
    // Filed with 15 before 4, while the calls are expected for 4 first.
    stamp.dependents[15] = {nullptr, 7};
    stamp.dependents[4] = {nullptr, 9};
    ASSERT_TRUE(stamp.WriteHistory(db_, db_, 31, nullptr, &log_)) << test_support::Joined(log_);
    EXPECT_EQ(Executed(), (std::vector<std::string>{"{? = call pi_4(?,?,?,?,?)}", "{? = call pi_4(?,?,?,?,?,?)}",
                                                    "{? = call pi_15(?,?,?,?,?)}", "{? = call pi_15(?,?,?,?,?,?)}"}));
    const std::vector<test_support::FakeBoundParameter> bound = Bound();
    // Main: status, key, date, time, user, impersonator; archive: the
    // same and the universal time.
    ASSERT_EQ(bound.size(), 2U * (6 + 7));
    // Indexes 0 to 5 are node 4's main call and 6 to 12 its archive call; node 15's parameters are
    // only counted.
    const test_support::FakeBoundParameter* archive = &bound[6];
    for (const test_support::FakeBoundParameter* call : {bound.data(), archive}) {
      EXPECT_EQ(call[0].number, 1);
      EXPECT_EQ(call[0].direction, SQL_PARAM_OUTPUT);
      EXPECT_EQ(call[0].c_type, SQL_C_SLONG);
      EXPECT_EQ(call[1].number, 2);
      EXPECT_EQ(call[1].sql_type, SQL_BIGINT);
      EXPECT_EQ(call[2].sql_type, SQL_TYPE_TIMESTAMP);
      EXPECT_EQ(call[2].column_size, c.date_size);
      EXPECT_EQ(call[2].digits, c.date_digits);
      const SQL_TIMESTAMP_STRUCT date = BoundStamp(call[2]);
      EXPECT_EQ((std::vector<int>{date.year, date.month, date.day, date.hour, date.minute, date.second}),
                (std::vector<int>{2026, 6, 9, 0, 0, 0}));
      EXPECT_EQ(call[3].sql_type, SQL_TYPE_TIMESTAMP);
      EXPECT_EQ(call[3].column_size, 23U);
      EXPECT_EQ(call[3].digits, 3);
      const SQL_TIMESTAMP_STRUCT time = BoundStamp(call[3]);
      EXPECT_EQ((std::vector<int>{time.year, time.month, time.day, time.hour, time.minute, time.second}),
                (std::vector<int>{1900, 1, 1, 12, 13, 20}));
      EXPECT_EQ(call[4].sql_type, SQL_BIGINT);
      EXPECT_EQ(call[5].number, 6);
      EXPECT_EQ(call[5].indicator, SQL_NULL_DATA) << "no impersonator";
    }
    EXPECT_EQ(archive[6].number, 7);
    EXPECT_EQ(archive[6].sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(archive[6].column_size, 23U);
    EXPECT_EQ(archive[6].digits, 3);
    const SQL_TIMESTAMP_STRUCT universal = BoundStamp(archive[6]);
    // The fraction is in billionths of a second, so 250000000 is the quarter second of at_.
    EXPECT_EQ((std::vector<unsigned>{static_cast<unsigned>(universal.year), universal.month, universal.day,
                                     universal.hour, universal.minute, universal.second, universal.fraction}),
              (std::vector<unsigned>{2026, 6, 9, 10, 13, 20, 250000000}));
  }
}

TEST_F(HistoryStampSqlServer, AnImpersonatorIsBound) {
  HistoryStamp stamp(false, nullptr, {}, false, &at_);
  stamp.dependents[4] = {nullptr, 9};
  const std::int64_t impersonator = 8;
  ASSERT_TRUE(stamp.WriteHistory(db_, db_, 31, &impersonator, &log_));
  const std::vector<test_support::FakeBoundParameter> bound = Bound();
  // Index 5 is the sixth marker of the first main call, the one bound as null when no impersonator
  // is given.
  ASSERT_GE(bound.size(), 6U);
  std::int64_t value = 0;
  ASSERT_EQ(bound[5].bytes.size(), sizeof(value));
  std::memcpy(&value, bound[5].bytes.data(), sizeof(value));
  EXPECT_EQ(value, 8);
}

TEST_F(HistoryStampSqlServer, ANonZeroStatusFails) {
  struct Case {
    const char* name;
    const char16_t* failing;
    std::vector<std::string> executed;
  };
  const Case cases[] = {
      {"on the main database", u"{? = call pi_4(?,?,?,?,?)}", {"{? = call pi_4(?,?,?,?,?)}"}},
      {"on the archive",
       u"{? = call pi_4(?,?,?,?,?,?)}",
       {"{? = call pi_4(?,?,?,?,?)}", "{? = call pi_4(?,?,?,?,?,?)}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CapturedLog log;
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      driver_.executed.clear();
      // A response left from the first case would fail the main call again, and the second case
      // would never reach the archive.
      driver_.responses.clear();
      // The call's output parameter, its first marker, answers 5 as the status.
      driver_.responses[c.failing].outputs = {{5}};
    }
    HistoryStamp stamp(false, nullptr, {}, false, &at_);
    stamp.dependents[4] = {nullptr, 9};
    // Node 15 is due as well, so its missing calls show that a failure at node 4 ends the whole
    // walk.
    stamp.dependents[15] = {nullptr, 7};
    EXPECT_FALSE(stamp.WriteHistory(db_, db_, 31, nullptr, &log));
    // The failing status itself is logged as the message's text.
    EXPECT_EQ(log.Texts(1000083), std::vector<std::string>{"5"});
    EXPECT_EQ(Executed(), c.executed) << "nothing runs after the failure";
  }
}

}  // namespace
}  // namespace vantorel
