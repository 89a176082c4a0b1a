// The run of a schema pass's statement lists, through the scripted driver.
#include "database/sync/schema_statement_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;

class SchemaStatementRun : public ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    // Filled from the last list to the first: the run order is the lists'
    // order, not the order they were filled in.
    lists_.routines.Append(u"CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id DESC");
    lists_.routines.Append(u"GRANT EXECUTE ON readroles TO public");
    lists_.indexes.Append(u"CREATE INDEX i_t_a ON t(a)");
    lists_.keys.Append(u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)");
    lists_.tables.Append(u"CREATE TABLE t (a BigInt NOT NULL, b BigInt NOT NULL)");
    lists_.column_changes.Append(u"EXEC sp_rename 'r.b', 'c', 'COLUMN'");
    lists_.drops.Append(u"DROP INDEX r.i_r_b");
  }

  SchemaStatementLists lists_;
};

TEST_F(SchemaStatementRun, RunsTheListsInTheirOrderAndEmptiesThem) {
  EXPECT_EQ(lists_.Size(), 7u);
  EXPECT_TRUE(RunSchemaStatements(db_, &log_, lists_));
  const std::vector<std::u16string> expected = {
      u"DROP INDEX r.i_r_b",
      u"EXEC sp_rename 'r.b', 'c', 'COLUMN'",
      u"CREATE TABLE t (a BigInt NOT NULL, b BigInt NOT NULL)",
      u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)",
      u"CREATE INDEX i_t_a ON t(a)",
      u"CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id DESC",
      u"GRANT EXECUTE ON readroles TO public",
  };
  EXPECT_EQ(driver_.executed, expected);
  EXPECT_EQ(lists_.Size(), 0u);
  EXPECT_TRUE(log_.lines().empty());
  // Nothing queued: nothing runs and the run succeeds.
  driver_.executed.clear();
  EXPECT_TRUE(RunSchemaStatements(db_, &log_, lists_));
  EXPECT_TRUE(driver_.executed.empty());
}

TEST_F(SchemaStatementRun, StopsAtTheFirstFailureReportsItAndDropsTheRest) {
  driver_.responses[u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)"] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42S02", 1779, u"Table 't' already has a primary key."}}};
  EXPECT_FALSE(RunSchemaStatements(db_, &log_, lists_));
  ASSERT_EQ(driver_.executed.size(), 4u);
  EXPECT_EQ(driver_.executed.back(), u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)");
  EXPECT_EQ(log_.Texts(kMsgStatementError),
            std::vector<std::string>{"STMT: NATIVE='6f3' STATE='42S02' DESCR='Table 't' already has a primary key.' "
                                     "ADDMSG='ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)'"});
  // The indexes and routines never reached the server and are gone.
  EXPECT_EQ(lists_.Size(), 0u);

  // The connection stays usable: the next statement after the failed pass
  // reaches the server.
  EXPECT_TRUE(db_.ExecDirect(&log_, u"SELECT 1"));
  EXPECT_EQ(driver_.executed.back(), u"SELECT 1");
  EXPECT_TRUE(log_.Texts(kMsgConnectionLost).empty());
}

}  // namespace
}  // namespace vantorel
