// Database against the private PostgreSQL cluster through unixODBC and the
// PostgreSQL Unicode driver.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/statements/statement_parameter.h"
#include "foundation/text/utf.h"
#include "live_cluster.h"
#include "live_connection.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using Clock = std::chrono::steady_clock;

// Goes straight to the driver and hands back its raw return code, so each caller has to judge it
// with Succeeded or CheckResult. SQL_NTS makes the driver look for the terminating zero that c_str
// supplies; the const_cast is needed because ExecDirectW takes a non-const pointer.
SQLRETURN ExecSql(Database& db, const std::u16string& text) {
  return db.Api().ExecDirectW(db.StatementHandle(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                              SQL_NTS);
}

// Runs a statement that may already have had its effect in an earlier run.
bool RunOnce(Database& db, const std::u16string& text, std::u16string_view already_done_state) {
  if (Succeeded(ExecSql(db, text))) return true;
  // ExecSql yields only a return code, so the diagnostics are gone through before the state is
  // compared. A state other than the expected one makes the result false.
  db.CountDiagnostics();
  return std::u16string_view(db.statement_sqlstate()) == already_done_state;
}

class LivePostgres : public test_support::LiveConnection {};

TEST_F(LivePostgres, ConnectsByDsnAndDatabaseName) {
  {
    Database admin(params_, nullptr);
    ASSERT_TRUE(admin.IsConnected());
    // 42P04 is PostgreSQL's duplicate_database, so a cluster that kept the database from an
    // earlier run passes too.
    ASSERT_TRUE(RunOnce(admin, u"CREATE DATABASE vantorel_live", u"42P04"));
  }
  DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, u"");
  params.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
  Database db;
  // The name asked for differs in case from the one created above. Connect writes its findings
  // back into params, which must end up with the lower-case name, the dialect and the verified
  // flag.
  ASSERT_TRUE(db.Connect(params, u"Vantorel_Live"));
  EXPECT_TRUE(db.IsConnected());
  EXPECT_EQ(db.dialect(), kDialectPostgreSql);
  EXPECT_TRUE(db.IsNotSqlServer());
  EXPECT_FALSE(db.NoDatabaseSelected());
  EXPECT_EQ(params.Dialect(), kDialectPostgreSql);
  EXPECT_EQ(params.database_name(), u"vantorel_live");
  EXPECT_TRUE(params.flags() & DbConnectParams::kDatabaseVerified);
  EXPECT_FALSE(db.state() & Database::kDriverAsync) << "psqlODBC has no asynchronous mode";

  // The record now knows its database: the next connection goes there
  // without being asked, and the server confirms it.
  Database again(params, nullptr);
  ASSERT_TRUE(again.IsConnected());
  EXPECT_FALSE(again.NoDatabaseSelected());
  char16_t name[64] = {};
  SQLLEN indicator = 0;
  ASSERT_TRUE(Succeeded(ExecSql(again, u"SELECT current_database()")));
  // The size counts bytes, 128 for the 64 UTF-16 units, as ODBC expects for SQL_C_WCHAR. Binding
  // only records addresses: name is filled by the Fetch below, so name and indicator must still
  // exist then.
  ASSERT_TRUE(again.CheckResult(
      &log_, again.Api().BindCol(again.StatementHandle(), 1, SQL_C_WCHAR, name, sizeof name, &indicator), u"BindCol",
      nullptr, false, false));
  ASSERT_TRUE(again.CheckResult(&log_, again.Api().Fetch(again.StatementHandle()), u"Fetch", nullptr, true, true));
  EXPECT_EQ(std::u16string(name), u"vantorel_live");

  db.Disconnect();
  // Repeating the call must change nothing: the handle stays null and the log empty.
  db.Disconnect();
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.ConnectionHandle(), nullptr);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LivePostgres, MissingDatabaseFailsAndReportsTheConnection) {
  Database db;
  EXPECT_FALSE(db.Connect(params_, u"vantorel_missing"));
  EXPECT_FALSE(db.state() & Database::kConnected);
  // Connect is given no log, so its diagnostics have to outlast the failure until ReportError
  // collects them.
  EXPECT_GE(db.ReportError(&log_, nullptr), 1u);
  const auto lines = log_.Texts(kMsgConnectionError);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("CON: NATIVE=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("STATE='08001'"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("vantorel_missing"), std::string::npos) << lines[0];
  EXPECT_FALSE(db.IsConnected());
  EXPECT_FALSE(log_.Contains(cluster_->password)) << "the password never reaches the log";
  EXPECT_FALSE(log_.Contains("PWD"));
}

TEST_F(LivePostgres, TimeoutCancelsAndTheConnectionStaysUsable) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  ASSERT_TRUE(db.SetTimeout(&log_, 1));
  const auto start = Clock::now();
  // The server would sleep for 5 seconds and the limit is 1, so a return within 2 seconds cannot
  // be the normal end of the query. State 57014, query_canceled, confirms the cancel.
  const SQLRETURN rc = ExecSql(db, u"SELECT pg_sleep(5)");
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(db.CheckResult(&log_, rc, u"SELECT pg_sleep(5)", nullptr, false, false));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  const auto lines = log_.Texts(kMsgStatementError);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("STMT: NATIVE='1' STATE='57014' DESCR='", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("' ADDMSG='SELECT pg_sleep(5)'"), std::string::npos) << lines[0];
  EXPECT_TRUE(db.state() & Database::kTimedOut);
  // CheckResult has to leave the statement ready again after reporting, because the next text runs
  // on the same handle with no reset in between.
  EXPECT_TRUE(db.state() & Database::kStatementReady);

  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  ASSERT_TRUE(db.CheckResult(&log_, ExecSql(db, u"SELECT 1"), u"SELECT 1", nullptr, false, false));
  ASSERT_TRUE(Succeeded(db.Api().BindCol(db.StatementHandle(), 1, SQL_C_SLONG, &value, 0, &indicator)));
  ASSERT_TRUE(db.CheckResult(&log_, db.Api().Fetch(db.StatementHandle()), u"Fetch", nullptr, true, true));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(db.ResetStatement(&log_, false));
}

// A failed statement is reported and the statement reset at once: the next
// statement on the same connection runs, whether the failure came from a
// direct text, a prepared one, a cached one or a bound parameter the server
// refuses.
TEST_F(LivePostgres, AFailedStatementLeavesTheConnectionUsable) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  EXPECT_FALSE(db.CheckResult(&log_, ExecSql(db, u"SELECT * FROM vantorel_no_such_table"),
                              u"SELECT * FROM vantorel_no_such_table", nullptr, false, false));
  const auto lines = log_.Texts(kMsgStatementError);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("STATE='42P01'"), std::string::npos) << lines[0];
  EXPECT_TRUE(db.state() & Database::kStatementReady);
  EXPECT_TRUE(db.state() & Database::kConnected);
  EXPECT_FALSE(db.state() & Database::kTimedOut);
  EXPECT_EQ(std::u16string(db.statement_sqlstate()), u"42P01");

  // 0 * ? is 0 for any number bound, so the text is valid SQL but fails with a division by zero
  // once the server evaluates it.
  static constexpr char16_t kCached[] = u"SELECT 1 / (0 * ?)";
  SQLINTEGER zero = 0;
  SQLLEN zero_indicator = 0;
  const StatementParameter divisor{SQL_C_SLONG, SQL_INTEGER, &zero, 0, 0, 0, SQL_PARAM_INPUT, &zero_indicator};
  // Each entry fails in its own way and returns false. In the prepared one the && covers both
  // places where the missing table can surface, since a driver may put off the server's parsing
  // until Execute.
  const std::vector<std::pair<const char*, std::function<bool(CapturedLog*)>>> failures = {
      {"direct", [&](CapturedLog* log) { return db.ExecDirect(log, u"CREATE TABLE"); }},
      {"prepared",
       [&](CapturedLog* log) { return db.Prepare(log, u"SELECT * FROM vantorel_no_such_table") && db.Execute(log); }},
      {"cached",
       [&](CapturedLog* log) {
         return db.ExecuteCached(log, kCached, {&divisor, 1});
       }},
  };
  for (const auto& [what, fail] : failures) {
    SCOPED_TRACE(what);
    // Separate logs keep the expected errors apart from those of the follow-up statements, which
    // must cause none.
    CapturedLog failed;
    EXPECT_FALSE(fail(&failed));
    EXPECT_FALSE(failed.Texts(kMsgStatementError).empty());
    CapturedLog log;
    // The next statement on the same connection, as a schema pass runs it.
    EXPECT_TRUE(db.ExecDirect(&log, u"SELECT 2"));
    // SELECT 2 leaves its result unread, and ODBC refuses to execute on a handle whose cursor is
    // open, so it is closed before the next query.
    EXPECT_TRUE(db.CloseCursor(&log));
    EXPECT_EQ(QueryInt(db, u"SELECT 3"), 3);
    EXPECT_TRUE(log.lines().empty()) << (log.lines().empty() ? "" : log.lines()[0].text);
  }
}

TEST_F(LivePostgres, PasswordWithSeparatorsLogsIn) {
  {
    Database admin(params_, nullptr);
    ASSERT_TRUE(admin.IsConnected());
    // 42710 is duplicate_object: the role may remain from an earlier run. Its password holds the
    // characters that separate and enclose values in an ODBC connection string.
    ASSERT_TRUE(RunOnce(admin, u"CREATE ROLE vantorel_brace LOGIN PASSWORD 'p;w}d{x='", u"42710"));
  }
  DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, dsn_);
  Database db;
  EXPECT_TRUE(db.Connect(params, u"postgres", u"vantorel_brace", 14, u"p;w}d{x=", 8));
  EXPECT_TRUE(db.IsConnected());

  // A password that tries to add an attribute is one wrong password.
  Database wrong;
  // Inside ODBC braces a closing brace is written twice. Without that doubling this value would
  // end after its first character and a second PWD entry would follow; the refused login shows
  // that all 17 characters counted as one password.
  EXPECT_FALSE(wrong.Connect(params, u"postgres", u"vantorel_brace", 14, u"x};PWD={p;w}}d{x=", 17));
}

}  // namespace
}  // namespace vantorel
