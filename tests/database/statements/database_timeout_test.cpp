// Statement time-outs through the scripted driver: the completion wait of a
// driver that executes asynchronously, and the watchdog for one that does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/statements/statement_watchdog.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;
using Clock = std::chrono::steady_clock;

// Calls the entry point directly and hands back the raw return code, which the tests then pass to
// CheckResult themselves. The call goes through db.Api(), and the watchdog tests rely on that:
// their blocked call is cancelled inside it. The const_cast is there because ODBC declares the
// text as non-const.
SQLRETURN ExecSql(Database& db, const std::u16string& text) {
  return db.Api().ExecDirectW(db.StatementHandle(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                              SQL_NTS);
}

bool HasAttribute(FakeOdbcDriver& driver, SQLINTEGER attribute, SQLULEN value) {
  // The record is shared with the threads that call the driver, so it is read under the driver's
  // mutex.
  std::lock_guard<std::mutex> lock(driver.mutex);
  // A hit says that the pair is among those recorded, not that it was the last one set.
  return std::find(driver.statement_attributes.begin(), driver.statement_attributes.end(),
                   std::make_pair(attribute, value)) != driver.statement_attributes.end();
}

class AsyncDriver : public ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    // Has to be set before the base SetUp connects, since the kDriverAsync bit checked below is
    // settled by then.
    driver_.async_mode = SQL_AM_STATEMENT;
    ScriptedDatabaseTest::SetUp();
    ASSERT_TRUE(db_.state() & Database::kDriverAsync);
  }
};

TEST_F(AsyncDriver, TimeoutSwitchesAsynchronousModeOnAndOff) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 30));
  // SetTimeout takes seconds and the object keeps milliseconds: 30 becomes 30000.
  EXPECT_EQ(db_.timeout_ms(), 30000u);
  EXPECT_TRUE(db_.state() & Database::kAsyncMode);
  EXPECT_TRUE(HasAttribute(driver_, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON));
  ASSERT_TRUE(db_.SetTimeout(&log_, 0));
  EXPECT_FALSE(db_.state() & Database::kAsyncMode);
  EXPECT_TRUE(HasAttribute(driver_, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AsyncDriver, StillExecutingCallFinishesWithinThePolls) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  driver_.responses[u"SELECT 1"] = FakeResponse{.rows = {u"1"}, .still_executing_polls = 3};
  const SQLRETURN rc = ExecSql(db_, u"SELECT 1");
  // The raw code still says that the call is running; waiting for its end is the work of
  // CheckResult.
  ASSERT_EQ(rc, SQL_STILL_EXECUTING);
  EXPECT_TRUE(db_.CheckResult(&log_, rc, u"SELECT 1", nullptr, false, false));
  // Three completion calls answer "still executing" and the fourth brings the result.
  EXPECT_EQ(driver_.complete_async_calls, 4);
  EXPECT_EQ(driver_.cancels, 0);
  // Neither bit may stay set after a call that ended in time.
  EXPECT_FALSE(db_.state() & (Database::kStillExecuting | Database::kTimedOut));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AsyncDriver, HundredPollsThenCancel) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  // Far more polls than the wait allows, so only the cancel can end this call.
  driver_.responses[u"WAITFOR DELAY '00:01'"] = FakeResponse{.still_executing_polls = 1000};
  const auto start = Clock::now();
  const SQLRETURN rc = ExecSql(db_, u"WAITFOR DELAY '00:01'");
  EXPECT_FALSE(db_.CheckResult(&log_, rc, u"WAITFOR DELAY '00:01'", nullptr, false, false));
  const auto elapsed = Clock::now() - start;
  // One first completion call, 100 polls at a hundredth of the time-out,
  // the cancel and one last completion call.
  EXPECT_EQ(driver_.complete_async_calls, 102);
  EXPECT_EQ(driver_.cancels, 1);
  // A hundred polls of 10 ms make up the time-out of 1000 ms. The upper bound leaves room for
  // sleeps that run long on a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  EXPECT_TRUE(db_.state() & Database::kTimedOut);
  EXPECT_TRUE(db_.IsConnected()) << "a cancel alone leaves the statement usable";
  EXPECT_EQ(log_.Texts(kMsgStatementError),
            std::vector<std::string>{
                "STMT: NATIVE='0' STATE='HY008' DESCR='Operation canceled' ADDMSG='WAITFOR DELAY '00:01''"});
}

TEST_F(AsyncDriver, CallStillExecutingAfterTheCancel) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  // The cancel has no effect here, so even the completion call after it still finds the statement
  // executing.
  driver_.responses[u"stuck"] = FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true};
  EXPECT_FALSE(db_.CheckResult(&log_, ExecSql(db_, u"stuck"), nullptr, "stuck", false, false));
  // Two lines, in this order: the text of the call, given as the narrow argument this time, and
  // then the state it was left in.
  EXPECT_EQ(log_.Texts(kMsgStatementError), (std::vector<std::string>{"stuck", "Still Executing"}));
  // The bit stays set because the driver has not let go of the statement.
  EXPECT_TRUE(db_.state() & Database::kStillExecuting);
}

TEST_F(AsyncDriver, WithoutTimeoutTheCallIsWaitedFor) {
  // Answering success before the call has finished would hand out results
  // that are not there: the wait goes on without limit instead.
  driver_.responses[u"SELECT 2"] = FakeResponse{
      .code = SQL_ERROR, .diagnostics = {{u"42S02", 208, u"Invalid object name"}}, .still_executing_polls = 3};
  ASSERT_EQ(db_.timeout_ms(), 0u);
  EXPECT_FALSE(db_.CheckResult(&log_, ExecSql(db_, u"SELECT 2"), u"SELECT 2", nullptr, false, false));
  // The same count as with a time-out: three polls that find the call running and the one that
  // ends it.
  EXPECT_EQ(driver_.complete_async_calls, 4);
  EXPECT_EQ(log_.Texts(kMsgStatementError).size(), 1u);
  // The error broke the statement; the reset after it mends it.
  EXPECT_TRUE(db_.state() & Database::kStatementReady);
  // The counter is indexed by handle type minus one; SQL_HANDLE_STMT is 3, so this is entry 2. One
  // freed handle shows that the statement was replaced rather than only closed.
  EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], 1);
}

TEST(SyncDriver, TimeoutIsWatchedWithoutAsynchronousSupport) {
  FakeOdbcDriver driver;
  DbConnectParams params(0, u"mssql");
  Database db(driver.environment());
  CapturedLog log;
  // Set before connecting, applied by Connect.
  ASSERT_TRUE(db.SetTimeout(&log, 2));
  ASSERT_TRUE(db.Connect(params, nullptr));
  // kAsyncMode is set although the driver cannot execute asynchronously: here it says that a
  // time-out is in force, while kDriverAsync tells which of the two ways enforces it.
  EXPECT_TRUE(db.state() & Database::kAsyncMode);
  EXPECT_FALSE(db.state() & Database::kDriverAsync);
  EXPECT_EQ(db.timeout_ms(), 2000u);
  // The server-side backstop runs a second behind the watchdog.
  EXPECT_TRUE(HasAttribute(driver, SQL_ATTR_QUERY_TIMEOUT, 3));
  EXPECT_FALSE(HasAttribute(driver, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON));

  ASSERT_TRUE(db.SetTimeout(&log, 0));
  // Zero is passed on as zero, without the extra second, since to the driver it means no limit.
  EXPECT_TRUE(HasAttribute(driver, SQL_ATTR_QUERY_TIMEOUT, 0));
  EXPECT_FALSE(db.state() & Database::kAsyncMode);
  // Of these three requests only the first succeeds, and it must leave the log empty. The two
  // refusals after it add one line each, in the order of the calls.
  EXPECT_TRUE(db.SetAsyncHandle(&log, true));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(db.SetAsync(&log, true));
  EXPECT_FALSE(db.SetAsyncHandle(&log, false));
  EXPECT_EQ(log.Texts(kMsgStatementError), (std::vector<std::string>{"Async unsupported", "Notif Async unsupported"}));
}

TEST(SyncDriver, WatchdogCancelsAtTheDeadline) {
  FakeOdbcDriver driver;
  // The call returns only when it is cancelled, so the watchdog is what lets this test go on.
  driver.responses[u"slow"] = FakeResponse{.blocks_until_cancel = true};
  DbConnectParams params(0, u"mssql");
  Database db(driver.environment());
  ASSERT_TRUE(db.Connect(params, nullptr));
  CapturedLog log;
  ASSERT_TRUE(db.SetTimeout(&log, 1));

  // A call that ends in time is not cancelled.
  EXPECT_TRUE(db.CheckResult(&log, ExecSql(db, u"fast"), u"fast", nullptr, false, false));
  const auto start = Clock::now();
  const SQLRETURN rc = ExecSql(db, u"slow");
  const auto elapsed = Clock::now() - start;
  // The cancelled call comes back as a plain driver error, and CheckResult has to answer false for
  // it.
  EXPECT_FALSE(db.CheckResult(&log, rc, u"slow", nullptr, false, false));
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  // A tighter bound than for the polled driver: one deadline is waited for here, not a hundred
  // short sleeps.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  EXPECT_EQ(driver.cancels, 1);
  EXPECT_TRUE(db.state() & Database::kTimedOut);
  EXPECT_TRUE(db.IsConnected());
  // The connection works on after the time-out, and the cancel count stays at 1: the expired
  // deadline must not hit the next call.
  EXPECT_TRUE(db.CheckResult(&log, ExecSql(db, u"fast"), u"fast", nullptr, false, false));
  EXPECT_EQ(driver.cancels, 1);
}

TEST(SyncDriver, ShorterTimeoutRegisteredLaterIsKeptToTheSecond) {
  // The watchdog sleeps towards the longest deadline it may miss; a
  // connection with a shorter time-out must still be cancelled in time.
  FakeOdbcDriver driver;
  driver.responses[u"slow"] = FakeResponse{.blocks_until_cancel = true};
  DbConnectParams params(0, u"mssql");
  Database patient(driver.environment());
  ASSERT_TRUE(patient.Connect(params, nullptr));
  ASSERT_TRUE(patient.SetTimeout(nullptr, 60));
  // One call under the 60-second time-out brings the watchdog to a long deadline before the
  // shorter one is registered.
  ASSERT_TRUE(patient.CheckResult(nullptr, ExecSql(patient, u"fast"), u"fast", nullptr, false, false));
  // Gives the watchdog's thread time to fall asleep again, which is the state this test is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  Database hasty(driver.environment());
  ASSERT_TRUE(hasty.Connect(params, nullptr));
  ASSERT_TRUE(hasty.SetTimeout(nullptr, 1));
  const auto start = Clock::now();
  EXPECT_EQ(ExecSql(hasty, u"slow"), SQL_ERROR);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  EXPECT_EQ(driver.cancels, 1);
  EXPECT_TRUE(hasty.state() & Database::kTimedOut);
  // The cancel and its mark belong to the connection that overran; the patient one shares the
  // watchdog but not the state.
  EXPECT_FALSE(patient.state() & Database::kTimedOut);
}

TEST(SyncDriver, WatchdogKeepsConnectionsApart) {
  // Several threads, each with its own connection and time-out; only the
  // calls that overrun are cancelled.
  FakeOdbcDriver driver;
  driver.responses[u"slow"] = FakeResponse{.blocks_until_cancel = true};
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // char and not bool: vector<bool> packs its elements into shared words, so threads writing
  // different elements would race.
  std::vector<char> outcome(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      DbConnectParams params(0, u"mssql");
      Database db(driver.environment());
      // Leaving early keeps this thread's outcome at 0, so a failed connection shows in the count
      // at the end.
      if (!db.Connect(params, nullptr) || !db.SetTimeout(nullptr, 1)) return;
      // Threads 0, 2 and 4 overrun; 1, 3 and 5 make twenty quick calls and then one more, whose
      // state is checked.
      const bool slow = i % 2 == 0;
      for (int n = 0; n < 20 && !slow; ++n) {
        if (!Succeeded(ExecSql(db, u"fast"))) return;
      }
      const SQLRETURN rc = ExecSql(db, slow ? u"slow" : u"fast");
      const bool timed_out = (db.state() & Database::kTimedOut) != 0;
      outcome[i] = slow ? (rc == SQL_ERROR && timed_out) : (rc == SQL_SUCCESS && !timed_out);
    });
  }
  // The outcomes may be read only after the join, which makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 1), kThreads);
  // One cancel for each slow thread: 6 / 2 = 3. More would mean that a quick call was hit.
  EXPECT_EQ(driver.cancels, kThreads / 2);
}

// A cancel that takes its time, as a driver's does while it reaches the
// server.
std::atomic<bool> slow_cancel_entered{false};
std::atomic<bool> slow_cancel_left{false};
// Counts entries into the cancel, so a second cancel shows even if it has not finished.
std::atomic<int> slow_cancels{0};

// Marks its start before the sleep and its end after it. The 200 ms between are the window in
// which the test ends the call.
SQLRETURN SlowCancel(SQLHSTMT) {
  ++slow_cancels;
  slow_cancel_entered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  slow_cancel_left = true;
  return SQL_SUCCESS;
}

TEST(SyncDriver, CallEndingDuringItsCancelReturnsAfterTheCancel) {
  // unixODBC moves the statement's state when SQLCancel returns: a cancel
  // still running after its call returned would close the next call's
  // cursor.
  // The cancel's marks are global for the plain function; a repeated run starts them afresh.
  slow_cancel_entered = false;
  slow_cancel_left = false;
  slow_cancels = 0;
  StatementWatchdog& watchdog = StatementWatchdog::Instance();
  // Only the address serves, as a handle that no other statement has; SlowCancel ignores it and
  // there is no driver behind it.
  int handle_storage = 0;
  const auto statement = static_cast<SQLHSTMT>(&handle_storage);
  std::atomic<uint8_t> state{0};
  constexpr uint8_t kTimedOutBit = 4;
  // The time-out is short beside the ten seconds of the wait below, so the cancel starts while the
  // call is still armed.
  ASSERT_TRUE(watchdog.Watch(statement, 20, &state, kTimedOutBit, SlowCancel));
  {
    // The scope of this object is the call: it starts with the constructor and ends with the
    // destructor at the closing brace.
    StatementWatchdog::Arm call(watchdog, statement);
    // Bounds the wait, so that a cancel that never comes fails the test and does not hang it.
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (!slow_cancel_entered && Clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(slow_cancel_entered);
  }
  // The scope was left as soon as the cancel had been entered, with most of its 200 ms to go. The
  // mark can be set here only if the destructor waited for the cancel to return.
  EXPECT_TRUE(slow_cancel_left);
  EXPECT_TRUE(state & kTimedOutBit);
  { StatementWatchdog::Arm next_call(watchdog, statement); }
  // The second call ended at once, so the count stays at 1 unless the old deadline was carried
  // over to it.
  EXPECT_EQ(slow_cancels, 1);
  // The watchdog instance outlives this test while the state and the handle are locals, so the
  // registration has to end here.
  EXPECT_TRUE(watchdog.Unwatch(statement));
}

}  // namespace
}  // namespace vantorel
