// The statement cache of Database on the private PostgreSQL cluster: the
// server's own list of prepared statements shows what the cache prepares and
// lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "database/statements/transaction_scope.h"
#include "live_connection.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using Clock = std::chrono::steady_clock;

// The rows come from a VALUES list, so the lookup needs no table: 1, 2 and 3 give one, two and
// three.
constexpr char16_t kLookup[] =
    u"SELECT name FROM (VALUES (1, 'one'), (2, 'two'), (3, 'three')) AS items (id, name) WHERE id = ?";
// One text for both outcomes: 5 gives 10 / 5 = 2, and 0 makes the server fail with a division by
// zero.
constexpr char16_t kDivide[] = u"SELECT 10 / ?::int";
// The parameter is the sleep in seconds, so the same text can overrun a time-out or return at
// once.
constexpr char16_t kSleep[] = u"SELECT 'slept' FROM pg_sleep(?)";

class LiveStatementCache : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // ASSERT and skip macros leave only the function they stand in, so the outcome of the base
    // SetUp is asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Connect(params_, nullptr));
  }

  // Statements prepared on the server for this connection.
  static long Prepared(Database& db) {
    // The view lists the current session's statements only. from_sql is false for those prepared
    // through the protocol, which leaves out any made with a PREPARE command. The counting query
    // does not count itself: a fresh connection gives 0.
    return QueryInt(db, u"SELECT count(*)::int FROM pg_prepared_statements WHERE NOT from_sql");
  }

  // Runs `text` through the cache with one integer parameter and reads the
  // first column of its one row as text; "?" when anything failed.
  static std::u16string RunCached(Database& db, GeneralLog* log, ConstantSql text, int32_t value) {
    // Not SQL_NULL_DATA, so the parameter is sent as a value; for a fixed-size type the length
    // itself does not matter.
    SQLLEN value_indicator = 0;
    const StatementParameter parameter{.c_type = SQL_C_SLONG,
                                       .sql_type = SQL_INTEGER,
                                       .buffer = &value,
                                       .direction = SQL_PARAM_INPUT,
                                       .indicator = &value_indicator};
    // Room for 31 characters and the terminator. BindCol is given the size in bytes, which is
    // sizeof and not the number of characters.
    char16_t cell[32] = {};
    SQLLEN indicator = 0;
    // The steps depend on each other and stop at the first failure: the column is bound to the
    // executed statement, and the fetch then fills the cell.
    if (!db.ExecuteCached(log, text, {&parameter, 1}) ||
        !db.BindCol(log, 1, SQL_C_WCHAR, cell, sizeof cell, &indicator) || !db.Fetch(log)) {
      return u"?";
    }
    return cell;
  }

  Database db_;
};

TEST_F(LiveStatementCache, TextIsPreparedOncePerConnectionAndReturnsTheRowsOfEachBinding) {
  EXPECT_EQ(Prepared(db_), 0);
  // Six runs with changing values against one prepared statement; the second round shows that
  // values from the first do not stick.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RunCached(db_, &log_, kLookup, 2), u"two");
    EXPECT_EQ(RunCached(db_, &log_, kLookup, 3), u"three");
    EXPECT_EQ(RunCached(db_, &log_, kLookup, 1), u"one");
  }
  EXPECT_EQ(Prepared(db_), 1);
  // A second text adds a second statement, on the server and in the cache alike.
  EXPECT_EQ(RunCached(db_, &log_, kDivide, 5), u"2");
  EXPECT_EQ(Prepared(db_), 2);
  EXPECT_EQ(db_.cached_statements(), 2u);

  // Another connection prepares its own.
  Database other(params_, nullptr);
  ASSERT_TRUE(other.IsConnected());
  // Still 0 although the first connection holds two statements: neither the list nor the cache is
  // shared.
  EXPECT_EQ(Prepared(other), 0);
  EXPECT_EQ(RunCached(other, &log_, kLookup, 1), u"one");
  EXPECT_EQ(Prepared(other), 1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LiveStatementCache, CacheIsBoundedAndLetsTheOldestTextGo) {
  db_.SetStatementCacheCapacity(2);
  EXPECT_EQ(RunCached(db_, &log_, u"SELECT ?::int + 1", 1), u"2");
  EXPECT_EQ(RunCached(db_, &log_, u"SELECT ?::int + 2", 1), u"3");
  // Running the first text again makes the second one the least recently used, so the third text
  // pushes out "+ 2" and not "+ 1".
  EXPECT_EQ(RunCached(db_, &log_, u"SELECT ?::int + 1", 2), u"3");
  EXPECT_EQ(RunCached(db_, &log_, u"SELECT ?::int + 3", 1), u"4");
  EXPECT_EQ(db_.cached_statements(), 2u);
  EXPECT_EQ(Prepared(db_), 2) << "the statement let go is deallocated on the server";
  // The count of 2 alone would not tell which text went; this shows that it was "+ 2".
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::int FROM pg_prepared_statements WHERE statement LIKE '%+ 2%'"), 0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LiveStatementCache, HardResetAndReconnectDropTheCacheAndTheTextStillWorks) {
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 1), u"one");
  // The hard reset, asked for with true, empties the cache and the server's list along with it.
  ASSERT_TRUE(db_.ResetStatement(&log_, true));
  EXPECT_EQ(db_.cached_statements(), 0u);
  EXPECT_EQ(Prepared(db_), 0);
  // The text is prepared anew without the caller doing anything, and the count goes from 0 back to
  // 1.
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 2), u"two");
  EXPECT_EQ(Prepared(db_), 1);

  db_.Disconnect();
  EXPECT_EQ(db_.cached_statements(), 0u);
  ASSERT_TRUE(db_.Connect(params_, nullptr));
  EXPECT_EQ(Prepared(db_), 0);
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 3), u"three");
  EXPECT_EQ(Prepared(db_), 1);
  // Looks for statement errors only, so other lines logged around the disconnect would not fail
  // the test.
  EXPECT_TRUE(log_.Texts(kMsgStatementError).empty());
}

TEST_F(LiveStatementCache, FailureGivesTheDirectTextsReportAndLeavesTheConnectionUsable) {
  int32_t zero = 0;
  SQLLEN indicator = 0;
  // The uncached run comes first and sets the report that the cached runs are compared with.
  ASSERT_TRUE(db_.BindParam(&log_, 1, SQL_C_SLONG, SQL_INTEGER, &zero, 0, 0, 0, SQL_PARAM_INPUT, &indicator));
  EXPECT_FALSE(db_.ExecDirect(&log_, kDivide));
  const std::vector<test_support::LoggedLine> direct = log_.lines();
  ASSERT_EQ(direct.size(), 1u);
  // 22012 is the standard SQLSTATE for division by zero.
  EXPECT_NE(direct[0].text.find("STATE='22012'"), std::string::npos) << direct[0].text;
  // Reset with no log, so that log_ keeps exactly the one line the last check compares.
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));

  // In the second round the text has already run on this connection, so the report is compared for
  // a cached statement as well as for a new one.
  for (int round = 0; round < 2; ++round) {
    CapturedLog cached_log;
    EXPECT_EQ(RunCached(db_, &cached_log, kDivide, 0), u"?");
    // Compares whole lines, so the message, the SQLSTATE and the quoted statement text must not
    // show that the cache was used.
    EXPECT_EQ(cached_log.lines(), direct) << "round " << round;
    EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"22012");
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    EXPECT_TRUE(db_.IsConnected());
    EXPECT_EQ(RunCached(db_, &log_, kDivide, 5), u"2");
  }
  // The successful runs wrote to this same log and must have added nothing to it.
  EXPECT_EQ(log_.lines(), direct);
}

TEST_F(LiveStatementCache, InsideATransactionTheCachedStatementJoinsItAndOutlivesItsRollback) {
  {
    TransactionScope scope(db_, &log_, true);
    ASSERT_TRUE(scope.active());
    EXPECT_EQ(RunCached(db_, &log_, kLookup, 2), u"two");
    EXPECT_EQ(RunCached(db_, &log_, kLookup, 3), u"three");
    // Two runs of one text inside the transaction still make one statement.
    EXPECT_EQ(db_.cached_statements(), 1u);
    EXPECT_EQ(Prepared(db_), 1);
    EXPECT_TRUE(scope.Commit());
  }
  EXPECT_TRUE(log_.lines().empty());
  {
    // A failed statement fails its transaction: a cached statement after
    // it fails as well, and the transaction rolls back.
    TransactionScope scope(db_, &log_, true);
    // The expected failures go to a log of their own and stay out of log_.
    CapturedLog failure_log;
    EXPECT_EQ(RunCached(db_, &failure_log, kDivide, 0), u"?");
    EXPECT_EQ(RunCached(db_, &failure_log, kLookup, 1), u"?");
    // PostgreSQL answers 25P02 to any statement sent in a transaction that has already failed, so
    // the second failure comes from the transaction and not from the lookup itself.
    EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"25P02");
    // A failed transaction cannot be committed, so Commit has to answer false.
    EXPECT_FALSE(scope.Commit());
  }
  // The connection goes on, its cache serving the next transaction.
  TransactionScope scope(db_, &log_, true);
  // The lookup last failed inside the transaction that was rolled back; it must work again in a
  // new one.
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 1), u"one");
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 2), u"two");
  EXPECT_TRUE(scope.Commit());
}

TEST_F(LiveStatementCache, TimeoutCancelsACachedStatementAndTheConnectionStaysUsable) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  const auto start = Clock::now();
  // A sleep of 5 seconds against a time-out of 1: finishing in under 2 shows that the statement
  // was cut short.
  EXPECT_EQ(RunCached(db_, &log_, kSleep, 5), u"?");
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  const auto lines = log_.Texts(kMsgStatementError);
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 tests for a prefix. The description is left out of both checks because
  // the server words it; 57014 is PostgreSQL's code for a cancelled query.
  EXPECT_EQ(lines[0].rfind("STMT: NATIVE='1' STATE='57014' DESCR='", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("' ADDMSG='SELECT 'slept' FROM pg_sleep(?)'"), std::string::npos) << lines[0];
  EXPECT_TRUE(db_.state() & Database::kTimedOut);
  // The time-out is marked, yet the statement stays ready, so the cancel alone does not break the
  // connection.
  EXPECT_TRUE(db_.state() & Database::kStatementReady);
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  EXPECT_EQ(RunCached(db_, &log_, kLookup, 3), u"three");
  // The text that was cancelled runs again, now with a sleep of 0, and returns its row.
  EXPECT_EQ(RunCached(db_, &log_, kSleep, 0), u"slept");
  // Still the one line from the time-out: the two runs after it reported nothing.
  EXPECT_EQ(log_.Texts(kMsgStatementError).size(), 1u);
}

}  // namespace
}  // namespace vantorel
