// Transaction scopes on the private PostgreSQL cluster, watched from a second
// connection that sees only committed rows.
#include <gtest/gtest.h>

#include <string>

#include "database/statements/transaction_scope.h"
#include "live_connection.h"

namespace vantorel {
namespace {

class LiveTransactions : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Connect(params_, nullptr));
    ASSERT_TRUE(observer_.Connect(params_, nullptr));
    // One table per test: the tests of this suite run in parallel processes.
    table_ = u"tx_" + NSquemot::ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Run(db_, (u"DROP TABLE IF EXISTS " + table_).c_str());
    Run(db_, (u"CREATE TABLE " + table_ + u" (id int PRIMARY KEY DEFERRABLE INITIALLY DEFERRED)").c_str());
  }
  void TearDown() override {
    // Best-effort cleanup: SetUp drops a leftover table first.
    if (db_.IsConnected()) (void)db_.ExecDirect(nullptr, (u"DROP TABLE IF EXISTS " + table_).c_str());
  }

  bool Insert(int id) {
    return db_.ExecDirect(
        &log_, (u"INSERT INTO " + table_ + u" VALUES (" + NSquemot::ToUtf16(std::to_string(id)) + u")").c_str());
  }
  // Committed rows, as another session sees them.
  long Visible() { return QueryInt(observer_, (u"SELECT count(*)::int FROM " + table_).c_str()); }

  Database db_;
  Database observer_;
  std::u16string table_;
};

TEST_F(LiveTransactions, CommittedScopeKeepsItsRowsAndADestroyedOneLeavesNone) {
  {
    TransactionScope scope(db_, &log_, true);
    ASSERT_TRUE(scope.active());
    ASSERT_TRUE(Insert(1));
    EXPECT_EQ(Visible(), 0);
  }
  EXPECT_EQ(Visible(), 0);
  EXPECT_TRUE(log_.lines().empty());
  {
    TransactionScope scope(db_, &log_, true);
    EXPECT_TRUE(scope.Begin());  // already active: nothing more is opened
    ASSERT_TRUE(Insert(2));
    EXPECT_TRUE(scope.Commit());
    EXPECT_FALSE(scope.active());
  }
  EXPECT_EQ(Visible(), 1);
  // Outside any scope the connection commits each statement again.
  ASSERT_TRUE(Insert(3));
  EXPECT_EQ(Visible(), 2);
  TransactionScope never_begun(db_, &log_, false);
  EXPECT_TRUE(never_begun.Commit());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LiveTransactions, InnerCommitLeavesTheOuterTransactionOpen) {
  TransactionScope outer(db_, &log_, true);
  ASSERT_TRUE(Insert(1));
  {
    TransactionScope inner(db_, &log_, true);
    ASSERT_TRUE(Insert(2));
    EXPECT_TRUE(inner.Commit());
    TransactionScope never_begun(db_, &log_, false);
    EXPECT_TRUE(never_begun.Commit());
  }
  EXPECT_EQ(Visible(), 0);
  EXPECT_TRUE(outer.Commit());
  EXPECT_EQ(Visible(), 2);
}

TEST_F(LiveTransactions, InnerRollbackUndoesTheWholeTransaction) {
  TransactionScope outer(db_, &log_, true);
  ASSERT_TRUE(Insert(1));
  {
    TransactionScope inner(db_, &log_, true);
    ASSERT_TRUE(Insert(2));
    EXPECT_TRUE(inner.Rollback());
  }
  EXPECT_FALSE(outer.Commit());
  EXPECT_EQ(log_.Texts(kMsgTransactionRolledBack).size(), 1u);
  EXPECT_EQ(Visible(), 0);
}

TEST_F(LiveTransactions, ScopeWithAFailedStatementCommitsNothing) {
  {
    // A statement that runs out of time leaves the connection usable and
    // its transaction failed: the statements after it fail as well, until
    // the rollback, and nothing commits.
    TransactionScope scope(db_, &log_, true);
    ASSERT_TRUE(Insert(1));
    ASSERT_TRUE(db_.SetTimeout(&log_, 1));
    EXPECT_FALSE(db_.ExecDirect(&log_, u"SELECT pg_sleep(5)"));
    ASSERT_TRUE(db_.IsConnected());
    ASSERT_TRUE(db_.SetTimeout(&log_, 0));
    EXPECT_FALSE(Insert(2));
    EXPECT_EQ(std::u16string(db_.statement_sqlstate()), u"25P02");
    EXPECT_FALSE(scope.Commit());
    EXPECT_FALSE(scope.active());
    EXPECT_EQ(log_.Texts(kMsgTransactionRolledBack).size(), 1u);
    EXPECT_EQ(Visible(), 0);
    // The connection is back to committing statement by statement.
    ASSERT_TRUE(Insert(3));
    EXPECT_EQ(Visible(), 1);
  }
  {
    // Any other error marks the statement broken; the rollback still runs.
    TransactionScope scope(db_, &log_, true);
    ASSERT_TRUE(Insert(4));
    EXPECT_FALSE(db_.ExecDirect(&log_, (u"INSERT INTO " + table_ + u" VALUES (1 / 0)").c_str()));
    EXPECT_FALSE(scope.Commit());
    EXPECT_FALSE(scope.active());
  }
  EXPECT_EQ(Visible(), 1);
}

TEST_F(LiveTransactions, FailedCommitFollowedByDestructionRollsBack) {
  {
    TransactionScope scope(db_, &log_, true);
    // The deferred key is checked at commit, which therefore fails.
    ASSERT_TRUE(Insert(1));
    ASSERT_TRUE(Insert(1));
    EXPECT_FALSE(scope.Commit());
    EXPECT_TRUE(scope.active());
    EXPECT_TRUE(log_.Contains("23505"));
  }
  EXPECT_EQ(db_.transaction().depth, 0u);
  EXPECT_EQ(Visible(), 0);
}

}  // namespace
}  // namespace vantorel
