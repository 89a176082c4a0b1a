// Trigger procedures on the private PostgreSQL cluster, inside a save's
// transaction: the answers that agree and veto, a procedure that raises, a
// backend that is killed, and the lists that send nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "database/routines/trigger_list.h"
#include "database/statements/transaction_scope.h"
#include "scratch_database.h"
#include "statement_log.h"

namespace vantorel {
namespace {

// Runs lists of trigger procedures on a scratch PostgreSQL database and checks whether the
// surrounding save survives them. SetUp creates the table and small functions with known answers,
// and SaveWith inserts a row, runs the list and commits if it agreed. The second connection,
// observer_, sees only committed rows, so its count tells whether the save was kept. The other
// tests watch the statements sent and end the backend in the middle of a transaction.
class LiveTriggers : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // The base class may skip the test or fail, and the statements below need its connection.
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, u"CREATE TABLE saved (id bigint)");
    // Answers 5 for key 7 and 0 for other keys, so one list can hold keys that agree and one that
    // vetoes.
    Run(db_,
        u"CREATE FUNCTION trg_five(k bigint) RETURNS integer LANGUAGE sql AS "
        u"'SELECT CASE WHEN k = 7 THEN 5 ELSE 0 END'");
    Run(db_, u"CREATE FUNCTION trg_null(k bigint) RETURNS integer LANGUAGE sql AS 'SELECT NULL::integer'");
    Run(db_, u"CREATE FUNCTION trg_zero(k bigint) RETURNS integer LANGUAGE sql AS 'SELECT 0'");
    Run(db_,
        u"CREATE FUNCTION trg_raise(k bigint) RETURNS integer LANGUAGE plpgsql AS "
        u"'BEGIN RAISE EXCEPTION ''refused %'', k; END'");
    ASSERT_TRUE(observer_.Connect(scratch_params_, name_.c_str()));
  }
  void TearDown() override {
    // Done before the base class cleans up: PostgreSQL refuses an ordinary DROP DATABASE while
    // another session is connected.
    observer_.Disconnect();
    ScratchDatabase::TearDown();
  }

  // Saves one row and runs `triggers` in the same transaction, committing
  // only when they agreed; answers whether they did.
  bool SaveWith(const TriggerList& triggers, test_support::CapturedLog& log) {
    TransactionScope scope(db_, &log, true);
    EXPECT_TRUE(scope.active());
    EXPECT_TRUE(db_.ExecDirect(&log, u"INSERT INTO saved VALUES (1)"));
    EXPECT_TRUE(db_.ResetStatement(&log, false));
    // Leaving without Commit gives up the inserted row when scope is destroyed; the observer then
    // counts 0.
    if (!db_.RunTriggerProcedures(triggers, &log)) return false;
    EXPECT_TRUE(scope.Commit());
    return true;
  }

  Database observer_;
};

TEST_F(LiveTriggers, AnswersOtherThanNullAndZeroVetoTheSave) {
  using Calls = std::vector<std::pair<std::u16string, std::vector<int64_t>>>;
  struct Case {
    const char* name;
    Calls calls;
    bool agreed;
    std::vector<std::string> logged;  // 1000172
  };
  // A refusing answer is logged as the call text, the key in parentheses and the answer, so 5 for
  // key 7 ends in "(7)5". A call that fails has no answer and leaves just its text. TRG_FIVE
  // reaches trg_five because PostgreSQL folds unquoted names to lower case, while the log keeps
  // the spelling given.
  const Case cases[] = {
      {"NULL and 0 agree", {{u"trg_null", {1, 2}}, {u"trg_zero", {7}}, {u"trg_five", {6, 8}}}, true, {}},
      {"5 for the second key", {{u"trg_five", {6, 7, 8}}}, false, {"SELECT trg_five(?) => (7)5"}},
      {"the second procedure vetoes", {{u"trg_zero", {7}}, {u"TRG_FIVE", {7}}}, false, {"SELECT TRG_FIVE(?) => (7)5"}},
      {"a procedure raising an error", {{u"trg_raise", {3}}}, false, {"SELECT trg_raise(?)"}},
      {"a procedure that does not exist", {{u"trg_missing", {3}}}, false, {"SELECT trg_missing(?)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the row that an agreeing case has committed, so the count afterwards belongs to this
    // case alone.
    Run(db_, u"DELETE FROM saved");
    test_support::CapturedLog log;
    TriggerList triggers;
    for (const auto& [procedure, keys] : c.calls) {
      for (const int64_t key : keys) triggers.Add(procedure, key);
    }
    EXPECT_EQ(SaveWith(triggers, log), c.agreed) << test_support::Joined(log);
    EXPECT_EQ(log.Texts(1000172), c.logged);
    EXPECT_EQ(QueryInt(observer_, u"SELECT count(*)::integer FROM saved"), c.agreed ? 1 : 0);
    // The connection serves the next statement.
    EXPECT_EQ(QueryInt(db_, u"SELECT 1"), 1);
  }
}

TEST_F(LiveTriggers, AnEmptyListAndABadNameSendNoStatement) {
  test_support::StatementLog sent;
  sent.Watch(*cluster_, db_);
  TriggerList empty;
  EXPECT_TRUE(db_.RunTriggerProcedures(empty, &log_));
  TriggerList bad;
  // Sent as it stands, this name would end the call and start a second statement.
  bad.Add(u"trg_zero(1);DROP TABLE saved;--", 1);
  EXPECT_FALSE(db_.RunTriggerProcedures(bad, &log_));
  // The log holds the bare name and no SELECT around it, as the name is refused before a call is
  // sent.
  EXPECT_EQ(log_.Texts(1000172), std::vector<std::string>{"trg_zero(1);DROP TABLE saved;--"});
  // A statement of the test's own marks the end of what was sent.
  EXPECT_EQ(QueryInt(db_, u"SELECT 42"), 42);
  // The marker is the sole entry, so neither list caused any traffic.
  EXPECT_EQ(sent.SinceLastLook(), std::vector<std::string>{"statement: SELECT 42"});
}

TEST_F(LiveTriggers, AKilledBackendFailsTheSaveAsALostConnection) {
  // Has to be asked while the backend is still alive.
  const long backend = QueryInt(db_, u"SELECT pg_backend_pid()");
  ASSERT_GT(backend, 0);
  TransactionScope scope(db_, &log_, true);
  ASSERT_TRUE(scope.active());
  ASSERT_TRUE(db_.ExecDirect(&log_, u"INSERT INTO saved VALUES (1)"));
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  // Waits up to 10000 milliseconds for the backend to end and answers true, cast to 1, once it
  // has. Without the wait the next call might still reach it.
  ASSERT_EQ(QueryInt(admin_, (u"SELECT pg_terminate_backend(" + NSquemot::ToUtf16(std::to_string(backend)) +
                              u", 10000)::integer")
                                 .c_str()),
            1);
  TriggerList triggers;
  triggers.Add(u"trg_zero", 1);
  EXPECT_FALSE(db_.RunTriggerProcedures(triggers, &log_));
  EXPECT_EQ(log_.Texts(1000172), std::vector<std::string>{"SELECT trg_zero(?)"}) << test_support::Joined(log_);
  // Besides the failed call's text, the loss itself is logged once.
  EXPECT_EQ(log_.Texts(1000088).size(), 1U) << test_support::Joined(log_);
  // The server drops the open transaction together with its backend, so the inserted row was not
  // kept.
  EXPECT_EQ(QueryInt(observer_, u"SELECT count(*)::integer FROM saved"), 0);
}

}  // namespace
}  // namespace vantorel
