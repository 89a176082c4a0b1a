// Transaction scopes on SQL Server, through the scripted driver: the exact
// texts sent, and the scope's state after each outcome.
#include "database/statements/transaction_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;

// A refusal without diagnostic records leaves the statement usable, as does a
// time-out; any other record marks it broken, and nothing more is sent.
const FakeResponse kServerError{SQL_ERROR, {}};
const FakeResponse kTimeout{SQL_ERROR, {{u"HYT00", 0, u"Query timeout expired"}}};

class TransactionTexts : public ScriptedDatabaseTest {};

TEST_F(TransactionTexts, ScopesSendTheServersTransactionStatements) {
  struct Case {
    const char* name;
    std::vector<std::u16string> failing;  // texts the server refuses
    std::vector<std::u16string> timing_out;
    std::function<void(TransactionScope&, Database&)> steps;
    // The complete list in order, including what the destructor sends after `steps` has returned.
    std::vector<std::u16string> sent;
    // Read after `steps` but before the destructor. In the cases where it is true, the last text
    // sent is the destructor's rollback.
    bool active_before_destruction;
  };
  // Texts are compared exactly, so the trailing space of "BEGIN TRAN " matters, also where it is
  // the key of a refused text.
  const Case cases[] = {
      {"begin and commit",
       {},
       {},
       [](TransactionScope& s, Database&) {
         EXPECT_TRUE(s.Begin());
         EXPECT_TRUE(s.Commit());
       },
       {u"BEGIN TRAN ", u"COMMIT TRAN"},
       false},
      {"begin twice, destroyed",
       {},
       {},
       [](TransactionScope& s, Database&) {
         EXPECT_TRUE(s.Begin());
         // A second Begin on an active scope succeeds without sending anything, so one rollback is
         // enough.
         EXPECT_TRUE(s.Begin());
       },
       {u"BEGIN TRAN ", u"ROLLBACK TRAN"},
       true},
      {"named rollback",
       {},
       {},
       [](TransactionScope& s, Database&) {
         // The name shows up only in the rollback; BEGIN TRAN goes out without it.
         ASSERT_TRUE(s.SetName(u"t1"));
         EXPECT_TRUE(s.Begin());
         EXPECT_TRUE(s.Rollback());
         // With the scope no longer active, another rollback answers true and sends nothing.
         EXPECT_TRUE(s.Rollback());
       },
       {u"BEGIN TRAN ", u"ROLLBACK TRAN t1"},
       false},
      {"commit never begun",
       {},
       {},
       [](TransactionScope& s, Database&) { EXPECT_TRUE(s.Commit()); },
       {u"COMMIT TRAN"},
       false},
      {"failed commit, destroyed",
       {u"COMMIT TRAN"},
       {},
       [](TransactionScope& s, Database&) {
         EXPECT_TRUE(s.Begin());
         // A refused commit leaves the scope active, which is why the destructor still has a
         // rollback to send.
         EXPECT_FALSE(s.Commit());
       },
       {u"BEGIN TRAN ", u"COMMIT TRAN", u"ROLLBACK TRAN"},
       true},
      {"failed begin",
       {u"BEGIN TRAN "},
       {},
       [](TransactionScope& s, Database&) { EXPECT_FALSE(s.Begin()); },
       {u"BEGIN TRAN "},
       false},
      {"a statement timed out inside",
       {},
       {u"INSERT INTO t VALUES (1)"},
       [](TransactionScope& s, Database& db) {
         EXPECT_TRUE(s.Begin());
         EXPECT_FALSE(db.ExecDirect(nullptr, u"INSERT INTO t VALUES (1)"));
         // The connection still accepts statements after the time-out, but the success of this one
         // does not redeem the transaction: Commit sends ROLLBACK TRAN in place of COMMIT TRAN and
         // answers false.
         EXPECT_TRUE(db.ExecDirect(nullptr, u"INSERT INTO t VALUES (2)"));
         EXPECT_FALSE(s.Commit());
       },
       {u"BEGIN TRAN ", u"INSERT INTO t VALUES (1)", u"INSERT INTO t VALUES (2)", u"ROLLBACK TRAN"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver for each case keeps scripted refusals and recorded texts apart. It is declared
    // before `db`, which uses its environment and so must be destroyed first.
    FakeOdbcDriver driver;
    for (const std::u16string& text : c.failing) driver.responses[text] = kServerError;
    for (const std::u16string& text : c.timing_out) driver.responses[text] = kTimeout;
    DbConnectParams params(0, u"mssql");
    Database db(driver.environment());
    ASSERT_TRUE(db.Connect(params, u"vantorel"));
    // Drops whatever connecting sent, so that `sent` lists only the texts of the scope and its
    // steps.
    driver.executed.clear();
    {
      // Created without beginning, so each case decides whether and when to begin. The enclosing
      // block ends the scope before the texts are compared.
      TransactionScope scope(db, &log_, false);
      c.steps(scope, db);
      EXPECT_EQ(scope.active(), c.active_before_destruction);
    }
    EXPECT_EQ(driver.executed, c.sent);
    // The connection's transaction depth must return to 0 on every path, including a refused begin
    // and a refused commit.
    EXPECT_EQ(db.transaction().depth, 0u);
  }
}

TEST_F(TransactionTexts, CommitOfAFailedTransactionRollsBackAndSaysSo) {
  driver_.responses[u"UPDATE t SET v = 1"] = kTimeout;
  TransactionScope scope(db_, &log_, true);
  EXPECT_FALSE(db_.ExecDirect(&log_, u"UPDATE t SET v = 1"));
  EXPECT_FALSE(scope.Commit());
  EXPECT_FALSE(scope.active());
  // The scope reports the rollback once, so a caller can tell it from a commit that the server
  // refused.
  EXPECT_EQ(log_.Texts(kMsgTransactionRolledBack).size(), 1u);
  // The next transaction on the connection starts clean.
  EXPECT_TRUE(scope.Begin());
  EXPECT_TRUE(scope.Commit());
}

TEST_F(TransactionTexts, DestructionLogsNothingEvenWhenTheRollbackFails) {
  // The scope is given a log, yet the refusal of the destructor's rollback must not reach it.
  driver_.responses[u"ROLLBACK TRAN"] = kServerError;
  { TransactionScope scope(db_, &log_, true); }
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{u"BEGIN TRAN ", u"ROLLBACK TRAN"}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TransactionTexts, DestroyingTheFirstScopeOfAChainEndsThemAll) {
  // A scope reaches the scopes after it in its destructor: they must outlive it.
  TransactionScope third(db_, &log_, true);
  TransactionScope second(db_, &log_, true);
  // Held by pointer so that it can be destroyed while `second` and `third` still exist.
  auto first = std::make_unique<TransactionScope>(db_, &log_, true);
  first->set_link(&second);
  second.set_link(&third);
  // Three BEGIN TRAN are open at this point. On SQL Server a ROLLBACK TRAN without a name ends all
  // nested levels, so one is sent and the linked scopes merely become inactive.
  first.reset();
  EXPECT_FALSE(second.active());
  EXPECT_FALSE(third.active());
  EXPECT_EQ(driver_.executed,
            (std::vector<std::u16string>{u"BEGIN TRAN ", u"BEGIN TRAN ", u"BEGIN TRAN ", u"ROLLBACK TRAN"}));
}

TEST_F(TransactionTexts, NamesLongerThanTheStatementAllowsAreRefused) {
  TransactionScope scope(db_, &log_, false);
  EXPECT_TRUE(scope.SetName(std::u16string(TransactionScope::kMaxNameLength, u'n')));
  EXPECT_FALSE(scope.SetName(std::u16string(TransactionScope::kMaxNameLength + 1, u'n')));
  ASSERT_TRUE(scope.Begin());
  ASSERT_TRUE(scope.Rollback());
  // The refused name is not cut to fit, and the longest allowed name accepted before it is not
  // used either: the rollback goes out without a name.
  EXPECT_EQ(driver_.executed.back(), u"ROLLBACK TRAN");
}

}  // namespace
}  // namespace vantorel
