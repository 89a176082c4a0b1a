// Result judging and the diagnostic report, through the scripted driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeDiagRecord;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;

// Gives these tests their own suite name; the base fixture supplies the connected db_, its driver_
// and the log_ they use.
class DatabaseDiagnostics : public ScriptedDatabaseTest {};

TEST_F(DatabaseDiagnostics, LinesCarryNativeStateTextAndAddition) {
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"01000", -1, u"notice"}});
  driver_.SetDiagnostics(db_.ConnectionHandle(), {{u"08S01", 0x2746, u"link failure"}});
  // One call reads both the statement and the connection records and returns their total, here one
  // of each. The native code is printed in hexadecimal as an unsigned 32-bit value: -1 becomes
  // `ffffffff` and, further down, 208 becomes `d0`.
  EXPECT_EQ(db_.ReportError(&log_, u"SELECT 1"), 2u);
  EXPECT_EQ(log_.Texts(kMsgStatementError),
            std::vector<std::string>{"STMT: NATIVE='ffffffff' STATE='01000' DESCR='notice' ADDMSG='SELECT 1'"});
  EXPECT_EQ(log_.Texts(kMsgConnectionError),
            std::vector<std::string>{"CON: NATIVE='2746' STATE='08S01' DESCR='link failure' ADDMSG='SELECT 1'"});
  EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"01000");
  EXPECT_EQ(db_.connection_native(), 0x2746);

  // A second log keeps the earlier statement line out of the comparison. With no addition the
  // ADDMSG part is left out altogether.
  CapturedLog plain;
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"42S02", 208, u"Invalid object name 'x'."}});
  db_.ReportError(&plain, nullptr);
  EXPECT_EQ(plain.Texts(kMsgStatementError),
            std::vector<std::string>{"STMT: NATIVE='d0' STATE='42S02' DESCR='Invalid object name 'x'.'"});
}

TEST_F(DatabaseDiagnostics, LongTextsAreNotCut) {
  const std::u16string text(450, u'd');
  const std::u16string addition(300, u'a');
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"HY000", 1, text}});
  db_.ReportError(&log_, addition.c_str());
  const auto lines = log_.Texts(kMsgStatementError);
  ASSERT_EQ(lines.size(), 1u);
  // The search text spans the end of the 450-character description and the whole 300-character
  // addition, so cutting either one, or the line, makes it fail.
  EXPECT_NE(lines[0].find(std::string(450, 'd') + "' ADDMSG='" + std::string(300, 'a') + "'"), std::string::npos);
}

TEST_F(DatabaseDiagnostics, StatementStatesDecideTheBits) {
  struct Case {
    const char* name;
    std::vector<FakeDiagRecord> records;
    bool statement_ready;
    bool timed_out;
  };
  // A time-out or a cancel leaves the statement usable, and only a time-out sets kTimedOut. The
  // bits are gathered over all records: in the last row the HYT00 sets kTimedOut, while the
  // division by zero still clears kStatementReady.
  const Case cases[] = {
      {"missing table breaks the statement", {{u"42S02", 208, u"Invalid object name"}}, false, false},
      {"driver time-out", {{u"HYT00", 0, u"Timeout expired"}}, true, true},
      {"server cancel of a time-out", {{u"57014", 1, u"canceling statement due to statement timeout"}}, true, true},
      {"cancelled", {{u"HY008", 0, u"Operation canceled"}}, true, false},
      {"time-out and another error", {{u"HYT00", 0, u"t"}, {u"22012", 1, u"division by zero"}}, false, true},
  };
  for (const auto& c : cases) {
    // Each row needs a new connection, since the state bits left by one report would otherwise
    // carry into the next.
    FakeOdbcDriver driver;
    DbConnectParams params(0, u"mssql");
    Database db(driver.environment());
    ASSERT_TRUE(db.Connect(params, nullptr));
    driver.SetDiagnostics(db.StatementHandle(), c.records);
    CapturedLog log;
    EXPECT_EQ(db.ReportError(&log, u"op"), c.records.size()) << c.name;
    EXPECT_EQ((db.state() & Database::kStatementReady) != 0, c.statement_ready) << c.name;
    EXPECT_EQ((db.state() & Database::kTimedOut) != 0, c.timed_out) << c.name;
    EXPECT_TRUE(db.state() & Database::kConnected) << c.name;
    EXPECT_EQ(log.Texts(kMsgStatementError).size(), c.records.size()) << c.name;
  }
}

TEST_F(DatabaseDiagnostics, MoreThanFiveRecordsAreCounted) {
  std::vector<FakeDiagRecord> six;
  six.reserve(6);
  for (int i = 0; i < 6; ++i) six.push_back({u"08S01", i, u"record " + std::u16string(1, u'0' + i)});
  driver_.SetDiagnostics(db_.ConnectionHandle(), six);
  // All six records are counted in the result, but only five are written, followed by one line
  // that gives the full count.
  EXPECT_EQ(db_.ReportError(&log_, u"Connect"), 6u);
  EXPECT_EQ(log_.Texts(kMsgConnectionError).size(), 5u);
  EXPECT_EQ(log_.Texts(kMsgTooManyDiagnostics), std::vector<std::string>{"6"});
  // The 08S01 on the connection clears kConnected and leaves kStatementReady alone. IsConnected is
  // false as soon as one of the two bits is missing.
  EXPECT_FALSE(db_.state() & Database::kConnected);
  EXPECT_TRUE(db_.state() & Database::kStatementReady);
  EXPECT_FALSE(db_.IsConnected());
}

TEST_F(DatabaseDiagnostics, NoRecordsLogTheOperation) {
  EXPECT_EQ(db_.ReportError(&log_, u"SQLReset"), 0u);
  // With nothing to read, a single line names the operation, so the failure still leaves a trace.
  // The state bits do not change.
  EXPECT_EQ(log_.lines(), (std::vector<test_support::LoggedLine>{{kMsgNoDiagnostics, "SQLReset"}}));
  EXPECT_TRUE(db_.IsConnected());
}

TEST_F(DatabaseDiagnostics, CheckResultJudgesEveryCode) {
  struct Case {
    const char* name;
    SQLRETURN code;
    bool no_data_fails;
    bool report_no_data;
    bool expected;
    size_t lines;
  };
  // report_no_data matters only when no data counts as a failure; in the third row it is set and
  // still nothing is logged. The failing codes have no records behind them, so each gives the one
  // line naming the operation and leaves db_ fit for the next row.
  const Case cases[] = {
      {"success", SQL_SUCCESS, true, true, true, 0},
      {"success with info", SQL_SUCCESS_WITH_INFO, true, true, true, 0},
      {"no data allowed", SQL_NO_DATA, false, true, true, 0},
      {"no data fails quietly", SQL_NO_DATA, true, false, false, 0},
      {"no data fails and is reported", SQL_NO_DATA, true, true, false, 1},
      {"error", SQL_ERROR, false, false, false, 1},
      {"invalid handle", SQL_INVALID_HANDLE, false, false, false, 1},
      {"need data", SQL_NEED_DATA, false, false, false, 1},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    EXPECT_EQ(db_.CheckResult(&log, c.code, u"Fetch", nullptr, c.no_data_fails, c.report_no_data), c.expected)
        << c.name;
    EXPECT_EQ(log.lines().size(), c.lines) << c.name;
    // The verdict must not depend on whether there is a log to write to.
    EXPECT_EQ(db_.CheckResult(nullptr, c.code, u"Fetch", nullptr, c.no_data_fails, c.report_no_data), c.expected)
        << c.name << " without a log";
  }
}

TEST_F(DatabaseDiagnostics, CheckResultReportsTheStatementText) {
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"42000", 102, u"Incorrect syntax"}});
  // With no operation name given, the narrow statement text becomes the addition, and its UTF-8
  // bytes C5 BE reach the log unchanged. Native code 102 is printed as `66`.
  EXPECT_FALSE(db_.CheckResult(&log_, SQL_ERROR, nullptr, "SELECT \xC5\xBE FROM", false, false));
  EXPECT_EQ(log_.Texts(kMsgStatementError),
            std::vector<std::string>{
                "STMT: NATIVE='66' STATE='42000' DESCR='Incorrect syntax' ADDMSG='SELECT \xC5\xBE FROM'"});
}

TEST_F(DatabaseDiagnostics, NotUsableOperationsLogAndLeaveTheDriverAlone) {
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"42S02", 208, u"Invalid object name"}});
  // Reporting the missing table clears kStatementReady, which is enough to make IsConnected false
  // although the connection itself is still up.
  db_.ReportError(nullptr, nullptr);
  ASSERT_FALSE(db_.IsConnected());
  const size_t calls = driver_.free_stmt_options.size();
  EXPECT_FALSE(db_.CloseCursor(&log_));
  // The unchanged count shows that CloseCursor returned before calling the driver. It logs
  // kMsgConnectionLost even though only the statement is broken.
  EXPECT_EQ(driver_.free_stmt_options.size(), calls);
  EXPECT_EQ(log_.lines(), (std::vector<test_support::LoggedLine>{{kMsgConnectionLost, ""}}));
}

TEST_F(DatabaseDiagnostics, ResetStatementMendsABrokenStatementWhileTheConnectionLives) {
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"42S02", 208, u"Invalid object name"}});
  db_.ReportError(nullptr, nullptr);
  ASSERT_FALSE(db_.IsConnected());
  // Even a soft reset asked for becomes a hard one: only a new handle mends it.
  EXPECT_TRUE(db_.ResetStatement(&log_, false));
  EXPECT_TRUE(db_.IsConnected());
  EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], 1);
}

// A failure that the report marks as breaking the statement is followed by a
// reset (a new statement handle) while the connection lives, so that the
// next statement on the connection reaches the server. A time-out leaves the
// statement as it is; a failure without a log keeps its records for the
// caller to read.
TEST_F(DatabaseDiagnostics, AFailedStatementIsResetForTheNextOne) {
  static constexpr char16_t kBadCached[] = u"SELECT cached FROM nowhere";
  // The same failure is scripted in two places: direct statements are found by their text in
  // responses, prepared and cached ones in executions under a key made from text and parameters.
  const FakeResponse missing{.code = SQL_ERROR, .diagnostics = {{u"42S02", 208, u"Invalid object name"}}};
  driver_.responses[u"SELECT direct FROM nowhere"] = missing;
  driver_.executions[FakeOdbcDriver::ExecutionKey(u"SELECT prepared FROM nowhere", {})] = missing;
  driver_.executions[FakeOdbcDriver::ExecutionKey(kBadCached, {})] = missing;
  driver_.responses[u"SELECT slow"] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"HYT00", 0, u"Timeout expired"}}};
  struct Case {
    const char* name;
    std::function<bool(CapturedLog*)> fail;
    bool reset;
  };
  const Case cases[] = {
      {"direct", [&](CapturedLog* log) { return db_.ExecDirect(log, u"SELECT direct FROM nowhere"); }, true},
      {"narrow", [&](CapturedLog* log) { return db_.ExecDirectNarrow(log, "SELECT direct FROM nowhere"); }, true},
      {"prepared",
       [&](CapturedLog* log) { return db_.Prepare(log, u"SELECT prepared FROM nowhere") && db_.Execute(log); }, true},
      {"cached", [&](CapturedLog* log) { return db_.ExecuteCached(log, kBadCached, {}); }, true},
      {"time-out", [&](CapturedLog* log) { return db_.ExecDirect(log, u"SELECT slow"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // db_ and driver_ are shared by all rows, so freed handles are counted from the start of each
    // row.
    const int freed = driver_.handles_freed[SQL_HANDLE_STMT - 1];
    CapturedLog failed;
    EXPECT_FALSE(c.fail(&failed));
    // One line only: the report of the failure. The reset that follows adds none.
    EXPECT_EQ(failed.lines().size(), 1u);
    EXPECT_TRUE(db_.state() & Database::kStatementReady);
    // A lower bound, so a path that frees more than one statement handle passes too. For the
    // time-out it would accept a reset, which is why the next line demands an exact match.
    EXPECT_GE(driver_.handles_freed[SQL_HANDLE_STMT - 1] - freed, c.reset ? 1 : 0);
    if (!c.reset) EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], freed);

    driver_.executed.clear();
    CapturedLog next;
    EXPECT_TRUE(db_.ExecDirect(&next, u"SELECT 2"));
    // The list was cleared before the call, so equality proves that the statement reached the
    // driver and that nothing else was sent with it.
    EXPECT_EQ(driver_.executed, std::vector<std::u16string>{u"SELECT 2"});
    EXPECT_TRUE(next.lines().empty());
  }

  // Without a log nothing is read or reset: the caller reads the record.
  const int freed = driver_.handles_freed[SQL_HANDLE_STMT - 1];
  EXPECT_FALSE(db_.ExecDirect(nullptr, u"SELECT direct FROM nowhere"));
  EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], freed);
  // The failed call left its record on the statement handle. It is counted here, before the
  // SQLSTATE is read.
  EXPECT_EQ(db_.CountDiagnostics(), 1u);
  EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"42S02");
}

TEST_F(DatabaseDiagnostics, ResetStatementRefusesALostConnection) {
  driver_.SetDiagnostics(db_.ConnectionHandle(), {{u"08S01", 0, u"Communication link failure"}});
  db_.ReportError(nullptr, nullptr);
  const int freed = driver_.handles_freed[SQL_HANDLE_STMT - 1];
  // Even a hard reset is refused, because a new statement handle is of no use on a lost
  // connection; the old one is not freed either.
  EXPECT_FALSE(db_.ResetStatement(&log_, true));
  EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], freed);
  EXPECT_EQ(log_.lines(), (std::vector<test_support::LoggedLine>{{kMsgConnectionLost, ""}}));
}

TEST_F(DatabaseDiagnostics, ResetStatementSoftAndHard) {
  EXPECT_TRUE(db_.ResetStatement(&log_, false));
  // A soft reset keeps the handle and makes three calls on it: it drops the parameters, then the
  // column bindings, then closes the cursor.
  EXPECT_EQ(driver_.free_stmt_options, (std::vector<SQLUSMALLINT>{SQL_RESET_PARAMS, SQL_UNBIND, SQL_CLOSE}));
  EXPECT_TRUE(log_.lines().empty());

  EXPECT_TRUE(db_.ResetStatement(&log_, true));
  EXPECT_NE(db_.StatementHandle(), nullptr);
  EXPECT_EQ(driver_.handles_freed[SQL_HANDLE_STMT - 1], 1);
  // Two allocations: one from connecting and one from the hard reset, which freed the first.
  EXPECT_EQ(driver_.handles_allocated[SQL_HANDLE_STMT - 1], 2);
  // Every hard reset leaves the pending diagnostics in the log.
  EXPECT_EQ(log_.lines(), (std::vector<test_support::LoggedLine>{{kMsgNoDiagnostics, "SQLReset"}}));
  EXPECT_TRUE(db_.IsConnected());
}

}  // namespace
}  // namespace vantorel
