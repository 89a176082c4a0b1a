// View texts queued against a snapshot, in both dialects.
#include "database/sync/view_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "database/sync/role_account_lookup.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Checks which statements SyncView and DropViewIfExists queue for a view, without a database. The
// fixture fills one snapshot per dialect with the view v_doc and the table t, and installs a
// lookup that turns role numbers into account names. The tests pass view texts in and compare the
// queued list, in order, with the expected texts, which ViewTexts converts to UTF-8 so that
// failures print readably.
std::vector<std::string> ViewTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

// Roles 1 and 3 have accounts; role 2 has none.
const char16_t* Accounts(uint16_t role) { return role == 1 ? u"r00001" : role == 3 ? u"r00003" : nullptr; }

// Serves both as the stored SQL Server text and as the input of the unchanged case, so the two are
// equal character for character.
const char16_t kView[] = u"CREATE VIEW v_doc AS SELECT a, b FROM t";

// The two snapshots hold the same view in the form each server stores: SQL Server the whole CREATE
// text, PostgreSQL just the query, laid out anew and closed with a semicolon.
class ViewSync : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRoleAccountLookup(Accounts);
    ExistingSchemaFill sql_server;
    sql_server.AddView(u"v_doc", kView);
    sql_server.AddTable(u"t");
    ASSERT_TRUE(sql_server.Fill(sql_server_, kDialectSqlServer));
    ExistingSchemaFill postgres;
    postgres.AddView(u"v_doc", u" SELECT t.a,\n    t.b\n   FROM t;");
    postgres.AddTable(u"t");
    ASSERT_TRUE(postgres.Fill(postgres_, kDialectPostgreSql));
  }
  // The lookup is installed outside the fixture and would outlive it, so it is taken out again for
  // later tests.
  void TearDown() override { InstallRoleAccountLookup(nullptr); }

  ExistingSchema sql_server_;
  ExistingSchema postgres_;
};

// A grant goes with a CREATE, whether the view is new or forced. ALTER VIEW keeps existing
// permissions on SQL Server, so the altered case expects none. Role 2 shows that a missing account
// leaves out the grant but not the view.
TEST_F(ViewSync, SqlServerSameAlteredOrCreatedWithTheGrantOfItsRole) {
  struct Case {
    const char* what;
    std::u16string text;
    uint16_t role;
    bool force;
    bool queued_any;
    std::vector<std::string> queued;
  } cases[] = {
      {"the same text", kView, 3, false, false, {}},
      {"another text: altered, no grant",
       u"CREATE VIEW v_doc AS SELECT a FROM t",
       3,
       false,
       true,
       {"ALTER VIEW v_doc AS SELECT a FROM t"}},
      {"new, role 3",
       u"CREATE VIEW v_new AS SELECT a FROM t",
       3,
       false,
       true,
       {"CREATE VIEW v_new AS SELECT a FROM t", "GRANT SELECT ON v_new TO r00003"}},
      {"new, public",
       u"CREATE VIEW v_new AS SELECT a FROM t",
       kPublicGrantRole,
       false,
       true,
       {"CREATE VIEW v_new AS SELECT a FROM t", "GRANT SELECT ON v_new TO public"}},
      {"new, role 0",
       u"CREATE VIEW v_new AS SELECT a FROM t",
       kNoGrantRole,
       false,
       true,
       {"CREATE VIEW v_new AS SELECT a FROM t"}},
      {"new, a role without an account",
       u"CREATE VIEW v_new AS SELECT a FROM t",
       2,
       false,
       true,
       {"CREATE VIEW v_new AS SELECT a FROM t"}},
      {"existing, forced", kView, 1, true, true, {NSquemot::ToUtf8(kView), "GRANT SELECT ON v_doc TO r00001"}},
  };
  // The loop variable is not const because SyncView takes the text as a modifiable reference.
  for (Case& c : cases) {
    SqlStatementList routines;
    EXPECT_EQ(SyncView(c.text, sql_server_, routines, c.force, c.role), c.queued_any) << c.what;
    EXPECT_EQ(ViewTexts(routines), c.queued) << c.what;
  }
}

// The first case differs from the stored query in line breaks, spacing and the final semicolon,
// and still counts as unchanged. A column added at the end needs one replace; taking t.a away
// needs a drop, which loses the grants, so these are queued again.
TEST_F(ViewSync, PostgresComparesWithTheServersFormAndKeepsOrRebuildsTheView) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<std::string> queued;
  } cases[] = {
      {"the server's query", u"CREATE OR REPLACE VIEW v_doc AS SELECT t.a, t.b FROM t", {}},
      {"a column added at the end: replaced, grants kept",
       u"CREATE VIEW v_doc AS SELECT t.a, t.b, t.c FROM t",
       {"CREATE OR REPLACE VIEW v_doc AS SELECT t.a, t.b, t.c FROM t"}},
      {"a column taken away: dropped, created and granted again",
       u"CREATE OR REPLACE VIEW v_doc AS SELECT t.b FROM t",
       {"DROP VIEW v_doc", "CREATE OR REPLACE VIEW v_doc AS SELECT t.b FROM t", "GRANT SELECT ON v_doc TO vt_logins"}},
      {"new",
       u"CREATE OR REPLACE VIEW v_new AS SELECT t.b FROM t",
       {"CREATE OR REPLACE VIEW v_new AS SELECT t.b FROM t", "GRANT SELECT ON v_new TO vt_logins"}},
  };
  for (Case& c : cases) {
    SqlStatementList routines;
    // With a login group given, kPublicGrantRole leads to a grant to vt_logins instead of public.
    EXPECT_EQ(SyncView(c.text, postgres_, routines, false, kPublicGrantRole, u"vt_logins"), !c.queued.empty())
        << c.what;
    EXPECT_EQ(ViewTexts(routines), c.queued) << c.what;
  }
}

TEST_F(ViewSync, DropViewIfExistsRewritesTheCallersText) {
  SqlStatementList routines;
  std::u16string missing = u"CREATE VIEW v_missing AS SELECT 1";
  EXPECT_FALSE(DropViewIfExists(missing, sql_server_, routines));
  // For an unknown view the text stays as it was and nothing is queued.
  EXPECT_EQ(missing, u"CREATE VIEW v_missing AS SELECT 1");
  EXPECT_TRUE(routines.Empty());

  std::u16string present = kView;
  EXPECT_TRUE(DropViewIfExists(present, sql_server_, routines));
  // The caller's string now holds the drop statement, so a caller that still needs the CREATE text
  // must keep a copy.
  EXPECT_EQ(present, u"DROP VIEW v_doc");
  // The stored name is v_doc: the lookup ignores the case and the schema prefix, while the queued
  // DROP keeps the caller's spelling, public.V_Doc.
  std::u16string on_postgres = u"CREATE OR REPLACE VIEW public.V_Doc AS SELECT 1";
  EXPECT_TRUE(DropViewIfExists(on_postgres, postgres_, routines));
  EXPECT_EQ(ViewTexts(routines), (std::vector<std::string>{"DROP VIEW v_doc", "DROP VIEW public.V_Doc"}));
}

}  // namespace
}  // namespace vantorel
