// Binding, executing and fetching through the scripted driver, for the
// answers a live server does not give on demand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::ScriptedDatabaseTest;

// What the overridden entry points answer and saw. The entry points are plain
// function pointers, so the script lives here; one test runs at a time.
struct Script {
  SQLRETURN fetch_scroll = SQL_SUCCESS;
  SQLINTEGER failing_attribute = 0;  // setting it to a non-null value fails
  // Consumed from the front, one answer for each MoreResults call; once empty, the answer is
  // SQL_NO_DATA.
  std::vector<SQLRETURN> more_results;
  // The SetStmtAttrW calls in order, refused ones included. They are not part of driver_calls.
  std::vector<std::pair<SQLINTEGER, SQLPOINTER>> attributes;
  // One row of numbers per BindParameter call, in the driver's own argument order, with pointers
  // stored as numbers so that a whole call compares at once.
  std::vector<std::vector<long>> bind_parameter_calls;
  // Counts the overridden calls that fetch, move, bind or execute. Setting attributes is left out,
  // so a test can tell a fetch from the pointer work around it.
  int driver_calls = 0;
};
Script script;

// Starts from a copy of the base table, so the entries not replaced here, such as those that run a
// text directly, still reach the fake driver.
OdbcApi ScriptedApi(const OdbcApi& base) {
  OdbcApi api = base;
  api.SetStmtAttrW = [](SQLHSTMT, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) -> SQLRETURN {
    script.attributes.emplace_back(attribute, value);
    // The attribute is recorded before the answer is chosen, and a null value succeeds even for
    // the failing attribute, so detaching works after a refused attach.
    return attribute == script.failing_attribute && value ? SQL_ERROR : SQL_SUCCESS;
  };
  api.FetchScroll = [](SQLHSTMT, SQLSMALLINT, SQLLEN) -> SQLRETURN {
    ++script.driver_calls;
    return script.fetch_scroll;
  };
  api.MoreResults = [](SQLHSTMT) -> SQLRETURN {
    ++script.driver_calls;
    if (script.more_results.empty()) return SQL_NO_DATA;
    const SQLRETURN code = script.more_results.front();
    // Taking the answer out moves the script on; the next call gets the one behind it.
    script.more_results.erase(script.more_results.begin());
    return code;
  };
  api.BindParameter = [](SQLHSTMT, SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                         SQLULEN size, SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN length,
                         SQLLEN* indicator) -> SQLRETURN {
    ++script.driver_calls;
    script.bind_parameter_calls.push_back({number, direction, c_type, sql_type, static_cast<long>(size), digits,
                                           reinterpret_cast<long>(buffer), static_cast<long>(length),
                                           reinterpret_cast<long>(indicator)});
    return SQL_SUCCESS;
  };
  api.BindCol = [](SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) -> SQLRETURN {
    ++script.driver_calls;
    return SQL_SUCCESS;
  };
  api.Execute = [](SQLHSTMT) -> SQLRETURN {
    ++script.driver_calls;
    return SQL_SUCCESS;
  };
  api.Fetch = [](SQLHSTMT) -> SQLRETURN {
    ++script.driver_calls;
    return SQL_SUCCESS;
  };
  return api;
}

class DatabaseStatements : public ScriptedDatabaseTest {
 protected:
  // Replaced in the constructor, ahead of SetUp, so that the overrides are in place before the
  // base class sets up its connection.
  DatabaseStatements() { api_ = ScriptedApi(api_); }

  void SetUp() override {
    // The script is global and would otherwise carry answers and records over from the test
    // before.
    script = Script{};
    ScriptedDatabaseTest::SetUp();
    // Attributes recorded during the base set-up are dropped, so a test sees only those it causes
    // itself.
    script.attributes.clear();
  }
};

TEST_F(DatabaseStatements, BlockFetchAlwaysDetachesTheCallersPointers) {
  struct Case {
    const char* name;
    SQLRETURN fetch;
    SQLINTEGER failing_attribute;
    bool answer;
    // Whether FetchScroll should be reached at all, which is a separate matter from whether it
    // succeeds.
    bool fetched;
    bool reported;
  };
  const Case cases[] = {
      {"rows", SQL_SUCCESS, 0, true, true, false},
      {"past the end", SQL_NO_DATA, 0, false, true, false},
      {"fetch fails", SQL_ERROR, 0, false, true, true},
      {"status array refused", SQL_SUCCESS, SQL_ATTR_ROW_STATUS_PTR, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case also clears the attribute record, so the indices checked below
    // count from this EFetch.
    script = Script{};
    script.fetch_scroll = c.fetch;
    script.failing_attribute = c.failing_attribute;
    CapturedLog log;
    SQLULEN rows = 0;
    SQLUSMALLINT status[4] = {};
    EXPECT_EQ(db_.EFetch(&log, 7, &rows, status), c.answer);
    // When the status array is refused, EFetch gives up before the fetch, so the driver call count
    // stays at 0.
    EXPECT_EQ(script.driver_calls, c.fetched ? 1 : 0);
    ASSERT_GE(script.attributes.size(), 2u);
    const size_t n = script.attributes.size();
    // The last two attributes set must be the null pointers, whatever the outcome. The row count
    // and the status array belong to the caller, and a later fetch would write through pointers
    // left behind.
    EXPECT_EQ(script.attributes[n - 2], std::make_pair(SQLINTEGER{SQL_ATTR_ROWS_FETCHED_PTR}, SQLPOINTER{nullptr}));
    EXPECT_EQ(script.attributes[n - 1], std::make_pair(SQLINTEGER{SQL_ATTR_ROW_STATUS_PTR}, SQLPOINTER{nullptr}));
    // The row counter is attached first. In the refused case the record is therefore the counter,
    // the refused status array and the two detaches.
    EXPECT_EQ(script.attributes[0], std::make_pair(SQLINTEGER{SQL_ATTR_ROWS_FETCHED_PTR}, SQLPOINTER{&rows}));
    EXPECT_EQ(log.lines().empty(), !c.reported);
    if (c.fetch == SQL_ERROR) {
      // The scripted error carries no diagnostic record, so the report falls back to the name of
      // the step that failed.
      EXPECT_EQ(log.Texts(kMsgNoDiagnostics), std::vector<std::string>{"EFetchMapped"});
    }
    if (c.failing_attribute) {
      EXPECT_EQ(log.Texts(kMsgNoDiagnostics), std::vector<std::string>{"SetStmtAttr"});
    }
  }
}

TEST_F(DatabaseStatements, NextSetMovesOverResultSets) {
  struct Case {
    const char* name;
    std::vector<SQLRETURN> answers;
    uint32_t count;
    bool answer;
    // How many MoreResults calls are due: NextSet stops at the first answer that is not a success.
    // With three asked and one there, the second call answers SQL_NO_DATA and the third is not
    // made.
    int calls;
    bool reported;
  };
  const Case cases[] = {
      {"none asked", {}, 0, true, 0, false},
      {"one of one", {SQL_SUCCESS}, 1, true, 1, false},
      {"three asked, one there", {SQL_SUCCESS_WITH_INFO, SQL_NO_DATA}, 3, false, 2, false},
      {"drain", {SQL_SUCCESS, SQL_SUCCESS, SQL_NO_DATA}, UINT32_MAX, false, 3, false},
      {"driver error", {SQL_ERROR}, 2, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    script.more_results = c.answers;
    CapturedLog log;
    // A count of 0 answers true without touching the driver. UINT32_MAX drains: two sets are
    // passed, the third call finds the end, and the answer is false with nothing logged.
    EXPECT_EQ(db_.NextSet(&log, c.count), c.answer);
    EXPECT_EQ(script.driver_calls, c.calls);
    EXPECT_EQ(log.Texts(kMsgNoDiagnostics),
              c.reported ? std::vector<std::string>{"NextSet"} : std::vector<std::string>{});
    // Running out of result sets is an ordinary end; only the driver error may leave a line, and
    // just one.
    EXPECT_EQ(log.lines().size(), c.reported ? 1u : 0u);
  }
}

TEST_F(DatabaseStatements, BindParamPassesArgumentsInTheDriversOrder) {
  int32_t value = 0;
  SQLLEN indicator = 0;
  // The numbers differ so that a swap shows. BindParam takes the buffer length 4 before the size
  // 10 and the digits 3, with the direction near the end; the driver wants the direction second
  // and the length after the buffer.
  ASSERT_TRUE(db_.BindParam(&log_, 2, SQL_C_SLONG, SQL_INTEGER, &value, 4, 10, 3, SQL_PARAM_OUTPUT, &indicator));
  ASSERT_EQ(script.bind_parameter_calls.size(), 1u);
  EXPECT_EQ(script.bind_parameter_calls[0],
            (std::vector<long>{2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 3, reinterpret_cast<long>(&value), 4,
                               reinterpret_cast<long>(&indicator)}));
}

TEST_F(DatabaseStatements, FailuresReportTheStatementTextOrTheStepName) {
  // The native error 208 appears in the expected lines as d0, because the report prints it in
  // hexadecimal: 13 * 16 + 0 = 208.
  driver_.responses[u"SELECT wide"] = {SQL_ERROR, {{u"42S02", 208, u"no table"}}};
  driver_.responses[u"SELECT narrow"] = {SQL_ERROR, {{u"42S02", 208, u"no table"}}};
  struct Case {
    const char* name;
    std::function<bool(Database&, CapturedLog&)> run;
    // The whole report, ending in the statement text; both the wide and the narrow call must give
    // it in the same form.
    std::string line;
  };
  const Case cases[] = {
      {"wide", [](Database& db, CapturedLog& log) { return db.ExecDirect(&log, u"SELECT wide"); },
       "STMT: NATIVE='d0' STATE='42S02' DESCR='no table' ADDMSG='SELECT wide'"},
      {"narrow", [](Database& db, CapturedLog& log) { return db.ExecDirectNarrow(&log, "SELECT narrow"); },
       "STMT: NATIVE='d0' STATE='42S02' DESCR='no table' ADDMSG='SELECT narrow'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record marks the statement broken: each case on a new connection.
    Database db(OdbcEnvironment{&api_, driver_.environment().handle});
    // Connecting again is also what gives each case a statement handle of its own.
    ASSERT_TRUE(db.Connect(params_, u"vantorel"));
    CapturedLog log;
    EXPECT_FALSE(c.run(db, log));
    EXPECT_EQ(log.Texts(kMsgStatementError), std::vector<std::string>{c.line});
  }
}

TEST_F(DatabaseStatements, UnusableObjectNeverReachesTheDriver) {
  // Breaks the object by way of the driver's diagnostics: ReportError finds this record on the
  // statement handle and takes the ready bit away.
  driver_.SetDiagnostics(db_.StatementHandle(), {{u"42000", 1, u"broken"}});
  db_.ReportError(nullptr, nullptr);
  // The rest of the test means nothing if the object is still usable, hence the fatal check.
  ASSERT_FALSE(db_.state() & Database::kStatementReady);
  // Cleared after the object is broken, so that the calls made while connecting do not count
  // against the operations below.
  script = Script{};
  driver_.executed.clear();
  int32_t value = 0;
  SQLLEN indicator = 0;
  SQLULEN rows = 0;
  SQLUSMALLINT status[1] = {};
  // The lambdas hold the locals above by reference, which is fine because they run within this
  // test. They take the log as a parameter so that each can run with a log and without one.
  const std::vector<std::pair<const char*, std::function<bool(CapturedLog*)>>> operations = {
      {"BindCol", [&](CapturedLog* log) { return db_.BindCol(log, 1, SQL_C_SLONG, &value, 4, &indicator); }},
      {"BindParam",
       [&](CapturedLog* log) {
         return db_.BindParam(log, 1, SQL_C_SLONG, SQL_INTEGER, &value, 4, 0, 0, SQL_PARAM_INPUT, &indicator);
       }},
      {"Execute", [&](CapturedLog* log) { return db_.Execute(log); }},
      {"Fetch", [&](CapturedLog* log) { return db_.Fetch(log); }},
      {"Prepare", [&](CapturedLog* log) { return db_.Prepare(log, u"SELECT 1"); }},
      {"PrepareNarrow", [&](CapturedLog* log) { return db_.PrepareNarrow(log, "SELECT 1"); }},
      {"ExecDirect", [&](CapturedLog* log) { return db_.ExecDirect(log, u"SELECT 1"); }},
      {"ExecDirectNarrow", [&](CapturedLog* log) { return db_.ExecDirectNarrow(log, "SELECT 1"); }},
      {"EFetch", [&](CapturedLog* log) { return db_.EFetch(log, 0, &rows, status); }},
      {"NextSet", [&](CapturedLog* log) { return db_.NextSet(log, 1); }},
  };
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    CapturedLog log;
    EXPECT_FALSE(run(&log));
    // Exactly one line, the connection-lost message with no text: the operation stops at its first
    // check and adds no report of its own.
    EXPECT_EQ(log.lines(), (std::vector<test_support::LoggedLine>{{kMsgConnectionLost, ""}}));
    // Without a log the answer is the same; a null log must not be written to.
    EXPECT_FALSE(run(nullptr));
  }
  // The three records cover different ways into the driver: the overridden calls, the attribute
  // calls, and the texts that reach the fake driver through the entries left as they were.
  EXPECT_EQ(script.driver_calls, 0);
  EXPECT_TRUE(script.attributes.empty());
  EXPECT_TRUE(driver_.executed.empty());
}

}  // namespace
}  // namespace vantorel
