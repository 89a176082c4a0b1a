// The statement cache of Database through the scripted driver: what is
// prepared, on which handle, how long it is kept, and what runs directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;
using Clock = std::chrono::steady_clock;

// Only texts written into the program reach the cache on their own.
static_assert(std::is_convertible_v<const char16_t (&)[9], ConstantSql>);
// A string, a view or a bare pointer may hold text built at run time, so none of them converts by
// itself. Texts held in variables go through ConstantSql::Vouched, as the tests below do.
static_assert(!std::is_convertible_v<std::u16string, ConstantSql>);
static_assert(!std::is_convertible_v<std::u16string_view, ConstantSql>);
static_assert(!std::is_convertible_v<const char16_t*, ConstantSql>);

constexpr char16_t kLookup[] = u"SELECT name FROM items WHERE code = ?";

// A text parameter bound to `value`.
struct TextParameter {
  explicit TextParameter(std::u16string text) : value(std::move(text)) {}

  // The result points into `value` and `indicator`, so this object must stay alive and unmoved
  // until the last execution that uses it. SQL_NTS makes the length come from the terminator,
  // which buffer_length counts too: "a" gives (1 + 1) * 2 = 4 bytes.
  StatementParameter Bound() {
    indicator = SQL_NTS;
    return {.c_type = SQL_C_WCHAR,
            .sql_type = SQL_WVARCHAR,
            .buffer = value.data(),
            .buffer_length = static_cast<int32_t>((value.size() + 1) * sizeof(char16_t)),
            .column_size = 40,
            .indicator = &indicator};
  }

  std::u16string value;
  SQLLEN indicator = 0;
};

class CachedStatements : public ScriptedDatabaseTest {
 protected:
  // How often `text` was prepared (or run directly).
  size_t Sent(std::u16string_view text) {
    // A text enters `executed` when it is prepared or run directly. Runs of a prepared statement
    // go to `executed_prepared`, so three lookups through one preparation count 1 here and 3
    // there.
    std::lock_guard<std::mutex> lock(driver_.mutex);
    return static_cast<size_t>(std::count(driver_.executed.begin(), driver_.executed.end(), text));
  }
  int StatementsAllocated() {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    // ODBC numbers its handle types from 1, so the counters are indexed by type minus one:
    // SQL_HANDLE_STMT is 3 and uses slot 2.
    return driver_.handles_allocated[SQL_HANDLE_STMT - 1];
  }
  int StatementsFreed() {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    return driver_.handles_freed[SQL_HANDLE_STMT - 1];
  }

  // Looks `code` up through the cache and answers the name read, or "?".
  std::u16string Lookup(const std::u16string& code) {
    // Declared first because the binding refers to its buffer while the statement executes.
    TextParameter parameter(code);
    const StatementParameter bound = parameter.Bound();
    char16_t name[32] = {};
    SQLLEN indicator = 0;
    // The steps run in this order and stop at the first failure, so "?" covers a failed execution,
    // a failed column binding and a missing row alike.
    if (!db_.ExecuteCached(&log_, kLookup, {&bound, 1}) ||
        !db_.BindCol(&log_, 1, SQL_C_WCHAR, name, sizeof name, &indicator) || !db_.Fetch(&log_)) {
      return u"?";
    }
    return name;
  }

  // Answers are keyed by text and bound value together. Reading "item b" therefore shows that this
  // run's parameter reached the driver, not one left from an earlier run.
  void ScriptLookups() {
    for (const char16_t* code : {u"a", u"b", u"c"}) {
      driver_.executions[FakeOdbcDriver::ExecutionKey(kLookup, {code})] =
          FakeResponse{.rows = {std::u16string(u"item ") + code}};
    }
  }
};

TEST_F(CachedStatements, TextIsPreparedOnceAndRunsWithEachBinding) {
  ScriptLookups();
  const SQLHSTMT own = db_.StatementHandle();
  // Taken after the fixture has connected, so the handles allocated by then drop out of the
  // comparison below.
  const int allocated = StatementsAllocated();
  EXPECT_EQ(Lookup(u"a"), u"item a");
  EXPECT_NE(db_.StatementHandle(), own) << "the cached statement is current while its results are read";
  EXPECT_EQ(Lookup(u"b"), u"item b");
  EXPECT_EQ(Lookup(u"c"), u"item c");
  EXPECT_EQ(Sent(kLookup), 1u);
  EXPECT_EQ(StatementsAllocated(), allocated + 1);
  EXPECT_EQ(driver_.executed_prepared.size(), 3u);
  EXPECT_EQ(db_.cached_statements(), 1u);

  // A soft reset gives the connection's own statement back, and a text of
  // the caller's own runs there.
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  // The handle goes back to the connection's own, but the cached one is kept: the next lookup
  // still leaves the preparation count at 1.
  EXPECT_EQ(db_.StatementHandle(), own);
  EXPECT_EQ(Lookup(u"a"), u"item a");
  EXPECT_TRUE(db_.ExecDirect(&log_, u"SELECT 2"));
  EXPECT_EQ(db_.StatementHandle(), own);
  EXPECT_EQ(Sent(kLookup), 1u);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CachedStatements, BindingsBeyondThisRunsCountGo) {
  TextParameter first(u"a");
  TextParameter second(u"b");
  const StatementParameter both[] = {first.Bound(), second.Bound()};
  // Counts the resets over all statement handles, so only the difference from `before` means
  // anything.
  auto resets = [&] {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    return std::count(driver_.free_stmt_options.begin(), driver_.free_stmt_options.end(), SQL_RESET_PARAMS);
  };
  const ConstantSql text = u"SELECT ?, ?";
  ASSERT_TRUE(db_.ExecuteCached(&log_, text, both));
  const auto before = resets();
  // The same count again replaces both bindings; nothing is reset.
  ASSERT_TRUE(db_.ExecuteCached(&log_, text, both));
  EXPECT_EQ(resets(), before);
  // One fewer: the stale second binding must not stay on the statement.
  ASSERT_TRUE(db_.ExecuteCached(&log_, text, {both, 1}));
  EXPECT_EQ(resets(), before + 1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CachedStatements, LeastRecentlyUsedTextGoesWhenFull) {
  db_.SetStatementCacheCapacity(2);
  auto run = [&](const char16_t* text) {
    // Vouched is needed because `text` is a pointer here. The soft reset ends each run without
    // emptying the cache.
    return db_.ExecuteCached(&log_, ConstantSql::Vouched(text), {}) && db_.ResetStatement(&log_, false);
  };
  const int freed = StatementsFreed();
  ASSERT_TRUE(run(u"SELECT 'a'"));
  ASSERT_TRUE(run(u"SELECT 'b'"));
  // A hit that makes 'a' the more recent of the two. Without it 'a' would be the oldest, and 'c'
  // would push it out instead of 'b'.
  ASSERT_TRUE(run(u"SELECT 'a'"));
  ASSERT_TRUE(run(u"SELECT 'c'"));  // lets 'b' go
  EXPECT_EQ(db_.cached_statements(), 2u);
  EXPECT_EQ(StatementsFreed(), freed + 1);
  ASSERT_TRUE(run(u"SELECT 'a'"));
  ASSERT_TRUE(run(u"SELECT 'b'"));  // prepared again, lets 'c' go
  EXPECT_EQ(Sent(u"SELECT 'a'"), 1u);
  EXPECT_EQ(Sent(u"SELECT 'b'"), 2u);
  EXPECT_EQ(Sent(u"SELECT 'c'"), 1u);
  // Two evictions in all: 'b' for 'c', then 'c' for the second 'b'. 'a' was used in between and
  // stayed prepared throughout.
  EXPECT_EQ(StatementsFreed(), freed + 2);

  // Capacity 0 empties the cache at once and also turns it off: the next run of 'a' raises its
  // count to 2 and adds no entry.
  db_.SetStatementCacheCapacity(0);
  EXPECT_EQ(db_.cached_statements(), 0u);
  ASSERT_TRUE(run(u"SELECT 'a'"));
  EXPECT_EQ(Sent(u"SELECT 'a'"), 2u) << "sent directly";
  EXPECT_EQ(db_.cached_statements(), 0u);
}

TEST_F(CachedStatements, HardResetAndReconnectDropTheCache) {
  ScriptLookups();
  EXPECT_EQ(Lookup(u"a"), u"item a");
  const int freed = StatementsFreed();
  ASSERT_TRUE(db_.ResetStatement(&log_, true));
  EXPECT_EQ(db_.cached_statements(), 0u);
  EXPECT_EQ(StatementsFreed(), freed + 2) << "the cached statement and the connection's own";
  EXPECT_EQ(Lookup(u"b"), u"item b");
  EXPECT_EQ(Sent(kLookup), 2u);

  db_.Disconnect();
  EXPECT_EQ(db_.cached_statements(), 0u);
  {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    // Equal totals mean that no statement handle, cached or own, outlives its connection.
    EXPECT_EQ(driver_.handles_allocated[SQL_HANDLE_STMT - 1], driver_.handles_freed[SQL_HANDLE_STMT - 1]);
  }
  ASSERT_TRUE(db_.Connect(params_, u"vantorel"));
  EXPECT_EQ(Lookup(u"c"), u"item c");
  // One preparation each for the first connection, the time after the hard reset, and the new
  // connection.
  EXPECT_EQ(Sent(kLookup), 3u);
}

TEST_F(CachedStatements, FailureReadsLikeTheDirectTextsAndIsMendedByTheReset) {
  const FakeResponse failure{.code = SQL_ERROR, .diagnostics = {{u"42S02", 208, u"Invalid object name 'items'."}}};
  // The failure is scripted under the text alone for the direct run, and below under the text with
  // its bound value for the cached run.
  driver_.responses[kLookup] = failure;
  driver_.executions[FakeOdbcDriver::ExecutionKey(kLookup, {u"a"})] = failure;
  TextParameter parameter(u"a");
  const StatementParameter bound = parameter.Bound();

  ASSERT_TRUE(db_.BindParam(&log_, 1, bound.c_type, bound.sql_type, bound.buffer, bound.buffer_length,
                            bound.column_size, 0, SQL_PARAM_INPUT, bound.indicator));
  EXPECT_FALSE(db_.ExecDirect(&log_, kLookup));
  // A copy, taken with the state before the reset. The cached run writes to a log of its own, so
  // the two lists can be compared whole.
  const auto direct = log_.lines();
  const uint8_t direct_state = db_.state();
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));

  test_support::CapturedLog cached_log;
  EXPECT_FALSE(db_.ExecuteCached(&cached_log, kLookup, {&bound, 1}));
  EXPECT_EQ(cached_log.lines(), direct);
  // Two empty logs would also compare equal, so the direct run must have logged something.
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(db_.state(), direct_state);
  EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"42S02");

  ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  EXPECT_TRUE(db_.IsConnected());
  // A soft reset normally keeps the cached statements, but after this error the failed one is gone
  // and the text must be prepared again.
  EXPECT_EQ(db_.cached_statements(), 0u);
  // `responses` still holds the failure for this text. The lookup succeeds all the same, because a
  // prepared run takes its answer from `executions`.
  driver_.executions.clear();
  ScriptLookups();
  EXPECT_EQ(Lookup(u"b"), u"item b");
}

TEST_F(CachedStatements, TextsThatRunDirectly) {
  struct Case {
    std::u16string text;
    bool cached;
  };
  // Of these rows, only the calls with a return marker and a single argument run directly,
  // whatever their spacing. Two arguments, no return marker or a plain SELECT go through the
  // cache.
  const Case cases[] = {
      {u"{? = call fone(?)}", false}, {u"  { ?=call fone( ? ) }", false}, {u"{? = call ftwo(?, ?)}", true},
      {u"{call fone(?)}", true},      {u"SELECT fone(?)", true},
  };
  for (const Case& c : cases) {
    const int allocated = StatementsAllocated();
    const size_t prepared_runs = driver_.executed_prepared.size();
    ASSERT_TRUE(db_.ExecuteCached(&log_, ConstantSql::Vouched(c.text), {})) << NSquemot::ToUtf8(c.text);
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
    // A cached text takes one new handle and one prepared run; a direct one uses the connection's
    // own statement and adds neither. Sent is 1 in both cases and can't tell them apart.
    EXPECT_EQ(StatementsAllocated() - allocated, c.cached ? 1 : 0) << NSquemot::ToUtf8(c.text);
    EXPECT_EQ(driver_.executed_prepared.size() - prepared_runs, c.cached ? 1u : 0u) << NSquemot::ToUtf8(c.text);
    EXPECT_EQ(Sent(c.text), 1u);
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CachedStatements, WatchdogCancelsACachedStatementAtTheDeadline) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  // Nothing but a cancel ends this execution, so the call returns only if the watchdog acts.
  driver_.executions[FakeOdbcDriver::ExecutionKey(u"slow", {})] = FakeResponse{.blocks_until_cancel = true};
  const auto start = Clock::now();
  EXPECT_FALSE(db_.ExecuteCached(&log_, u"slow", {}));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  // The upper bound allows half a second of delay, yet stays below the 2 seconds set on the
  // server, so the cancel is what ended the wait.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  EXPECT_EQ(driver_.cancels, 1);
  EXPECT_TRUE(db_.state() & Database::kTimedOut);
  EXPECT_TRUE(db_.IsConnected()) << "a cancel alone leaves the statement usable";
  EXPECT_EQ(log_.Texts(kMsgStatementError),
            std::vector<std::string>{"STMT: NATIVE='0' STATE='HY008' DESCR='Operation canceled' ADDMSG='slow'"});
  // The cached statement has the connection's time-out on the server too.
  {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    // A time-out of 1 is set on the server as 2, once on the connection's own statement and once
    // on the cached one.
    EXPECT_EQ(std::count(driver_.statement_attributes.begin(), driver_.statement_attributes.end(),
                         std::make_pair(SQLINTEGER{SQL_ATTR_QUERY_TIMEOUT}, SQLULEN{2})),
              2);
  }
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  // Unlike the error 42S02 above, a cancel does not cost the statement its place in the cache.
  EXPECT_EQ(db_.cached_statements(), 1u);
  EXPECT_TRUE(db_.ExecuteCached(&log_, u"fast", {}));
  // Still 1: a statement that finishes in time is not cancelled.
  EXPECT_EQ(driver_.cancels, 1);

  // A new time-out starts the cache afresh.
  ASSERT_TRUE(db_.SetTimeout(&log_, 2));
  EXPECT_EQ(db_.cached_statements(), 0u);
}

}  // namespace
}  // namespace vantorel
