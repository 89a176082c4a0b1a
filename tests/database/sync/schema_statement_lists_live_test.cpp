// A run of statement lists that fails half way, on the private PostgreSQL
// cluster.
#include <gtest/gtest.h>

#include <string>

#include "database/sync/schema_statement_lists.h"
#include "scratch_database.h"

namespace vantorel {
namespace {

// Runs a statement list with a broken statement in the middle on a real server and checks what is
// left behind. Statements before the failure keep their effect, later ones and later lists never
// run, the lists are emptied and the failure is logged once.
class LiveSchemaRun : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, u"CREATE TABLE sync_items (id bigint NOT NULL)");
  }

  SchemaStatementLists lists_;
};

TEST_F(LiveSchemaRun, AFailingStatementStopsTheRun) {
  lists_.tables.Append(u"CREATE TABLE sync_first (a bigint NOT NULL)");
  lists_.tables.Append(u"CREATE TABLE sync_broken (a no_such_type)");
  lists_.tables.Append(u"CREATE TABLE sync_never (a bigint)");
  lists_.keys.Append(u"ALTER TABLE sync_first ADD CONSTRAINT pk_sync_first PRIMARY KEY (a)");
  EXPECT_FALSE(RunSchemaStatements(db_, &log_, lists_));
  EXPECT_EQ(lists_.Size(), 0u);

  const auto reports = log_.Texts(kMsgStatementError);
  ASSERT_EQ(reports.size(), 1u);
  // 42704 is PostgreSQL's state for an undefined object, here the unknown type.
  EXPECT_NE(reports[0].find("STATE='42704'"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("ADDMSG='CREATE TABLE sync_broken (a no_such_type)'"), std::string::npos) << reports[0];

  ASSERT_TRUE(db_.ResetStatement(nullptr, true));
  // Two tables remain because the run does not roll back sync_first.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_tables WHERE tablename LIKE 'sync_%'"), 2)
      << "sync_items and sync_first; sync_never was never run";
  // Keys run after tables, so the constraint was never reached.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'pk_sync_first'"), 0);
}

}  // namespace
}  // namespace vantorel
