// Trigger procedures on SQL Server, through the scripted driver: the call
// text, the parameter types, the answers that veto and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "database/routines/trigger_list.h"
#include "fake_odbc_driver.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;

// Checks the calls that RunTriggerProcedures makes for SQL Server and how it judges the answers,
// with a driver that plays back scripted responses in place of a server. Responses are filed under
// an execution key made from the statement text, and the driver records texts, runs and bound
// parameters for the tests to compare. SetUp connects and then clears two of these records, so
// that they show what the test itself caused. Tests that go through several scripts build a
// driver, log and database of their own for each case.
class SqlServerTriggers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Connect(params_, u"vantorel"));
    driver_.executed.clear();
    driver_.bound_parameters.clear();
  }
  void Answer(const std::u16string& text, std::vector<std::vector<int64_t>> outputs) {
    driver_.executions[FakeOdbcDriver::ExecutionKey(text, {})] = FakeResponse{.outputs = std::move(outputs)};
  }

  // Declared before db_, which takes its environment on construction and, as the later member, is
  // destroyed first.
  FakeOdbcDriver driver_;
  test_support::CapturedLog log_;
  DbConnectParams params_{0, u"mssql"};
  Database db_{driver_.environment()};
};

TEST_F(SqlServerTriggers, EachProcedureIsPreparedOnceAndCalledPerKeyWithAnOutputAnswer) {
  // The two keys of trg_invoice are added with another procedure between them, to show that the
  // calls are grouped by procedure: both invoice keys first, then trg_items.
  TriggerList triggers;
  triggers.Add(u"trg_invoice", 11);
  triggers.Add(u"trg_items", 21);
  triggers.Add(u"trg_invoice", 12);
  ASSERT_TRUE(db_.RunTriggerProcedures(triggers, &log_)) << test_support::Joined(log_);
  // Holds one entry per distinct procedure, although trg_invoice runs twice.
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{u"{? = call trg_invoice(?)}", u"{? = call trg_items(?)}"}));
  // Holds one entry per key, so three in all.
  EXPECT_EQ(driver_.executed_prepared,
            (std::vector<std::u16string>{u"{? = call trg_invoice(?)}", u"{? = call trg_invoice(?)}",
                                         u"{? = call trg_items(?)}"}));
  // Stops the test here if fewer were bound, as the next lines index the first two.
  ASSERT_GE(driver_.bound_parameters.size(), 2U);
  const test_support::FakeBoundParameter& answer = driver_.bound_parameters[0];
  const test_support::FakeBoundParameter& key = driver_.bound_parameters[1];
  // The marker in front of the call comes first in the text, so the answer is parameter 1 and the
  // key parameter 2.
  EXPECT_EQ(answer.number, 1);
  EXPECT_EQ(answer.direction, SQL_PARAM_OUTPUT);
  EXPECT_EQ(answer.c_type, SQL_C_SLONG);
  EXPECT_EQ(answer.sql_type, SQL_INTEGER);
  EXPECT_NE(answer.length_out, nullptr);  // NULL can be told from 0
  EXPECT_EQ(key.number, 2);
  EXPECT_EQ(key.direction, SQL_PARAM_INPUT);
  // Keys are 64 bits wide on both the C and the SQL side, while the answer is a 32-bit integer.
  EXPECT_EQ(key.c_type, SQL_C_SBIGINT);
  EXPECT_EQ(key.sql_type, SQL_BIGINT);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SqlServerTriggers, ANonZeroAnswerVetoesWithTheKeyAndTheAnswerInTheLog) {
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> answers;  // per run of the procedure
    bool agreed;
    std::vector<std::string> logged;  // 1000172
    size_t runs;
  };
  // The single {0} of the first case serves both runs. In the second case key 40 gets 0 and the
  // next key gets 5, so the log names the second key. In the third, -1 vetoes like a positive
  // answer and the second key is not tried.
  const Case cases[] = {
      {"zero for both keys", {{0}}, true, {}, 2},
      {"five for the second key", {{0}, {5}}, false, {"{? = call trg_check(?)} => (-9223372036854775807)5"}, 2},
      {"minus one for the first key", {{-1}}, false, {"{? = call trg_check(?)} => (40)-1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh driver per case starts the run counts from zero.
    FakeOdbcDriver driver;
    test_support::CapturedLog log;
    DbConnectParams params{0, u"mssql"};
    Database db{driver.environment()};
    ASSERT_TRUE(db.Connect(params, u"vantorel"));
    driver.executions[FakeOdbcDriver::ExecutionKey(u"{? = call trg_check(?)}", {})] =
        FakeResponse{.outputs = c.answers};
    TriggerList triggers;
    triggers.Add(u"trg_check", 40);
    // One above the smallest 64-bit value; it must reach the log with its sign and all its digits.
    triggers.Add(u"trg_check", -9223372036854775807);
    triggers.Add(u"trg_after", 1);
    EXPECT_EQ(db.RunTriggerProcedures(triggers, &log), c.agreed);
    EXPECT_EQ(log.Texts(1000172), c.logged);
    EXPECT_EQ(driver.runs[u"{? = call trg_check(?)}"], c.runs);
    // A veto ends the list: the procedures after it are never called.
    EXPECT_EQ(driver.runs.count(u"{? = call trg_after(?)}"), c.agreed ? 1U : 0U);
  }
}

TEST_F(SqlServerTriggers, NamesOutsideTheIdentifierRuleAreRefusedWithoutAStatement) {
  // One name for each way to break the rule: empty, a semicolon with blanks, a dot, a leading
  // digit, parentheses, a letter outside ASCII, and 129 characters, one more than SQL Server
  // allows in an identifier.
  const std::u16string names[] = {u"",          u"trg;DROP TABLE x",      u"dbo.trg", u"1trg", u"trg(1)--",
                                  u"tr\u00e9g", std::u16string(129, u'a')};
  for (const std::u16string& name : names) {
    test_support::CapturedLog log;
    TriggerList triggers;
    triggers.Add(u"trg_fine", 1);
    triggers.Add(name, 2);
    // The names share the fixture's driver, so the text recorded for the previous one has to go.
    driver_.executed.clear();
    EXPECT_FALSE(db_.RunTriggerProcedures(triggers, &log));
    // trg_fine was added first and runs before the bad name is refused. The names are thus not all
    // checked up front, and it is up to the caller's transaction to undo what earlier procedures
    // did.
    EXPECT_EQ(driver_.executed, std::vector<std::u16string>{u"{? = call trg_fine(?)}"});
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].id, 1000172U);
  }
  // An empty list counts as agreement.
  EXPECT_TRUE(db_.RunTriggerProcedures(TriggerList{}, &log_));
}

TEST_F(SqlServerTriggers, AFailedCallLogsItsTextAndLeavesTheConnectionUsable) {
  driver_.executions[FakeOdbcDriver::ExecutionKey(u"{? = call trg_gone(?)}", {})] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 2812, u"Could not find stored procedure"}}};
  TriggerList triggers;
  triggers.Add(u"trg_gone", 7);
  EXPECT_FALSE(db_.RunTriggerProcedures(triggers, &log_));
  // No key or answer follows the text, because the call failed before giving one; the driver's own
  // message is logged separately.
  EXPECT_EQ(log_.Texts(1000172), std::vector<std::string>{"{? = call trg_gone(?)}"});
  EXPECT_TRUE(log_.Contains("Could not find stored procedure"));
  EXPECT_TRUE(log_.Texts(1000088).empty());
  EXPECT_TRUE(db_.ExecDirect(&log_, u"SELECT 1"));
}

TEST_F(SqlServerTriggers, AnErrorRaisedAfterTheFirstResultSetVetoes) {
  using test_support::FakeResultSet;
  const FakeResultSet row{1, {{u"1"}}};
  // Moving to this set is what raises the error, so a caller that stops after the first set would
  // miss it.
  const FakeResultSet failed{.error = {{u"42000", 50000, u"raised after the first set"}}};
  struct Case {
    const char* name;
    std::vector<FakeResultSet> sets;
    std::vector<std::vector<int64_t>> outputs;  // none leaves the answer NULL
    bool agreed;
  };
  // Outputs left empty keep the answer NULL, so in the second and third cases there is no refusing
  // answer and the veto has to come from the failed set. In the last case the answer of 0 alone
  // would agree, so the sets must be read to the end before it is judged.
  const Case cases[] = {
      {"later sets pass, the answer is 0", {row, row, FakeResultSet{}}, {{0}}, true},
      {"the second set fails, the answer stays NULL", {row, failed}, {}, false},
      {"the third set fails after a good second", {row, row, failed}, {}, false},
      {"a failed set outweighs an answer of 0", {row, failed}, {{0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOdbcDriver driver;
    test_support::CapturedLog log;
    DbConnectParams params{0, u"mssql"};
    Database db{driver.environment()};
    ASSERT_TRUE(db.Connect(params, u"vantorel"));
    driver.executions[FakeOdbcDriver::ExecutionKey(u"{? = call trg_late(?)}", {})] =
        FakeResponse{.sets = c.sets, .outputs = c.outputs};
    TriggerList triggers;
    triggers.Add(u"trg_late", 3);
    triggers.Add(u"trg_after", 4);
    EXPECT_EQ(db.RunTriggerProcedures(triggers, &log), c.agreed);
    EXPECT_EQ(log.Texts(1000172),
              c.agreed ? std::vector<std::string>{} : std::vector<std::string>{"{? = call trg_late(?)}"});
    // The error's message reaches the log in just those cases where a set failed.
    EXPECT_EQ(log.Contains("raised after the first set"), !c.agreed);
    EXPECT_TRUE(log.Texts(1000088).empty());
    EXPECT_EQ(driver.runs.count(u"{? = call trg_after(?)}"), c.agreed ? 1U : 0U);
    // The connection serves the next statement either way.
    EXPECT_TRUE(db.ExecDirect(&log, u"SELECT 1"));
  }
}

}  // namespace
}  // namespace vantorel
