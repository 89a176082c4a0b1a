// Routine texts queued against a snapshot, in both dialects.
#include "database/sync/routine_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Checks which statements SyncProcedure and DropProcedureIfExists queue when a CREATE text meets a
// snapshot of the routines a database already holds. No server is involved: each fixture fills its
// snapshot by hand and gives it a dialect, and that dialect decides between ALTER on SQL Server
// and replace or drop and create on PostgreSQL. The answer true means that something was queued.
// The tests compare the whole queue in order, because a grant can only run after the CREATE it
// belongs to.
std::vector<std::string> RoutineTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

// Serves both as the stored definition and as the generated text, so the unchanged case starts
// from two equal texts.
const char16_t kReadRoles[] = u"CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id DESC";

class SqlServerRoutineSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ExistingSchemaFill fill;
    fill.AddProcedure(u"readroles", kReadRoles);
    fill.AddProcedure(u"prsave", u"CREATE PROCEDURE PrSave\nAS\nSELECT 1");
    // The key has exactly 128 characters while the stored text names another procedure, so a
    // lookup can succeed only through the key.
    fill.AddProcedure(std::u16string(128, u'p'), u"CREATE PROCEDURE long\nAS\nSELECT 1");
    fill.AddTable(u"roles");
    // ASSERT makes a failed fill fatal, and the test body then does not run on a half-filled
    // snapshot.
    ASSERT_TRUE(fill.Fill(snapshot_, kDialectSqlServer));
  }

  // Queuing does not change the snapshot: the same new procedure can be queued twice in one test
  // and counts as new both times.
  ExistingSchema snapshot_;
  SqlStatementList routines_;
};

TEST_F(SqlServerRoutineSync, SameTextQueuesNothingAndAChangedOneIsAltered) {
  std::u16string text = kReadRoles;
  // The two flags are force and grant. A grant is asked for here, but an unchanged procedure gets
  // none.
  EXPECT_FALSE(SyncProcedure(text, snapshot_, routines_, false, true));
  EXPECT_TRUE(routines_.Empty());
  // The snapshot keeps names lower-cased: a mixed-case name still finds its
  // procedure.
  std::u16string mixed = u"CREATE PROCEDURE PrSave\nAS\nSELECT 1";
  EXPECT_FALSE(SyncProcedure(mixed, snapshot_, routines_, false, true));
  EXPECT_TRUE(routines_.Empty());

  text = u"CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id ASC";
  // One word differs, DESC against ASC, and that is enough. The leading CREATE becomes ALTER,
  // which keeps the permissions already given on the procedure, so no new grant is needed.
  EXPECT_TRUE(SyncProcedure(text, snapshot_, routines_, false, true));
  EXPECT_EQ(
      RoutineTexts(routines_),
      std::vector<std::string>{"ALTER PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id ASC"});
  // No grant for an existing procedure: the caller's text stays as it was.
  EXPECT_EQ(text, u"CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id ASC");
}

// The text parameter is also an output: once a grant is queued, it holds the grant and no longer
// the CREATE text. A caller that needs the original afterwards must keep its own copy.
TEST_F(SqlServerRoutineSync, NewOrForcedProcedureIsCreatedWithItsGrant) {
  struct Case {
    const char* what;
    std::u16string text;
    // Force skips the comparison and queues CREATE, not ALTER, even for a name in the snapshot.
    // The server accepts that only if the old procedure has been dropped before.
    bool force;
    bool grant;
    std::vector<std::string> queued;
  } cases[] = {
      {"new, with grant",
       u"CREATE PROCEDURE readusers\nAS\nSELECT 1",
       false,
       true,
       {"CREATE PROCEDURE readusers\nAS\nSELECT 1", "GRANT EXECUTE ON readusers TO public"}},
      {"new, without grant",
       u"CREATE PROCEDURE readusers\nAS\nSELECT 1",
       false,
       false,
       {"CREATE PROCEDURE readusers\nAS\nSELECT 1"}},
      {"existing and the same, forced",
       kReadRoles,
       true,
       true,
       {NSquemot::ToUtf8(kReadRoles), "GRANT EXECUTE ON readroles TO public"}},
      // A name that cannot be read is never found; it gets no grant with an
      // empty name.
      {"no readable name", u"SELECT 1", false, true, {"SELECT 1"}},
  };
  for (Case& c : cases) {
    SqlStatementList routines;
    // Taken before the call, because SyncProcedure may overwrite c.text.
    const std::u16string original = c.text;
    EXPECT_TRUE(SyncProcedure(c.text, snapshot_, routines, c.force, c.grant)) << c.what;
    EXPECT_EQ(RoutineTexts(routines), c.queued) << c.what;
    // The caller's text is the grant when one was queued.
    EXPECT_EQ(c.text, c.queued.size() == 2 ? NSquemot::ToUtf16(c.queued[1]) : original) << c.what;
  }
}

TEST_F(SqlServerRoutineSync, ANameIsCutAfter128Characters) {
  // SQL Server names hold at most 128 characters. The 130 here are cut to 128, which is the key
  // filled in SetUp, so the procedure counts as existing.
  std::u16string text = u"CREATE PROCEDURE " + std::u16string(130, u'p') + u"\nAS\nSELECT 2";
  EXPECT_TRUE(SyncProcedure(text, snapshot_, routines_, false, true));
  ASSERT_EQ(routines_.Size(), 1u) << "found under its first 128 characters: altered, not granted";
  EXPECT_EQ(routines_[0].substr(0, 16), u"ALTER PROCEDURE ");
}

TEST_F(SqlServerRoutineSync, DropsOnlyWhatTheDatabaseHolds) {
  // Only the name in the text matters: the body differs from the stored one and the procedure is
  // still dropped.
  EXPECT_TRUE(DropProcedureIfExists(u"CREATE PROCEDURE readroles\nAS\nSELECT 0", snapshot_, routines_));
  EXPECT_FALSE(DropProcedureIfExists(u"CREATE PROCEDURE readusers\nAS\nSELECT 0", snapshot_, routines_));
  EXPECT_EQ(RoutineTexts(routines_), std::vector<std::string>{"DROP PROCEDURE readroles"});
  EXPECT_EQ(DropProcedureText(u"prx"), u"DROP PROCEDURE prx");
}

const char16_t kRoutineStoredReadRoles[] =
    u"CREATE OR REPLACE FUNCTION public.readroles()\n RETURNS SETOF roles\n LANGUAGE sql\n"
    u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$\n";
const char16_t kRoutineGeneratedReadRoles[] =
    u"CREATE OR REPLACE FUNCTION public.readroles()\nRETURNS SETOF roles\nLANGUAGE SQL\n"
    u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$";
// The stored arguments include a default. The DROP statements expected below repeat them without
// it, as "IN n bigint, INOUT total bigint".
const char16_t kRoutineStoredProcedure[] =
    u"CREATE OR REPLACE PROCEDURE public.prcount(IN n bigint, INOUT total bigint DEFAULT 0)\n LANGUAGE plpgsql\n"
    u"AS $procedure$BEGIN total := n; END$procedure$\n";

// One function and one procedure are stored, so the tests can tell whether a DROP takes its kind
// from the snapshot or from the new text.
class PostgresRoutineSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ExistingSchemaFill fill;
    fill.AddFunction(u"readroles", kRoutineStoredReadRoles);
    fill.AddProcedure(u"prcount", kRoutineStoredProcedure);
    fill.AddTable(u"roles");
    ASSERT_TRUE(fill.Fill(snapshot_, kDialectPostgreSql));
  }

  ExistingSchema snapshot_;
  SqlStatementList routines_;
};

TEST_F(PostgresRoutineSync, TheServersFormOfTheSameRoutineQueuesNothing) {
  std::u16string text = kRoutineGeneratedReadRoles;
  EXPECT_FALSE(SyncProcedure(text, snapshot_, routines_, false, true, u"vt_logins"));
  // Mixed-case name, no IN and a plain $$ tag: each differs from the stored text, and none of them
  // counts as a change.
  std::u16string procedure =
      u"CREATE OR REPLACE PROCEDURE public.PrCount(n bigint, INOUT total bigint DEFAULT 0)\nLANGUAGE plpgsql\n"
      u"AS $$BEGIN total := n; END$$";
  EXPECT_FALSE(SyncProcedure(procedure, snapshot_, routines_, false, true, u"vt_logins"));
  EXPECT_TRUE(routines_.Empty());
}

// A changed body is sent as CREATE OR REPLACE, with OR REPLACE inserted if the text lacks it, and
// the server keeps the existing grants. A changed signature or kind needs a DROP, which loses
// them, so the routine is treated as new afterwards. The DROP uses the stored kind and arguments
// and the grants use the new ones: adding m drops prcount(IN n, INOUT total) and grants on
// prcount(IN n, IN m, INOUT total).
TEST_F(PostgresRoutineSync, ChangesAreReplacedOrDroppedAndCreated) {
  struct Case {
    const char* what;
    std::u16string text;
    // The order is fixed: the DROP comes before the CREATE, and REVOKE and GRANT follow it because
    // they name the new routine. The REVOKE is needed since PostgreSQL gives PUBLIC the right to
    // execute each new routine by default.
    std::vector<std::string> queued;
  } cases[] = {
      {"another body: replaced, grants kept",
       u"CREATE FUNCTION public.readroles() RETURNS SETOF roles LANGUAGE sql AS $$ SELECT id, uid, pwd FROM roles $$",
       {"CREATE OR REPLACE FUNCTION public.readroles() RETURNS SETOF roles LANGUAGE sql AS $$ SELECT id, uid, pwd "
        "FROM roles $$"}},
      {"another parameter list: dropped by its stored signature, created and granted",
       u"CREATE OR REPLACE PROCEDURE public.prcount(IN n bigint, IN m bigint, INOUT total bigint DEFAULT 0) "
       u"LANGUAGE plpgsql AS $$BEGIN total := n + m; END$$",
       {"DROP PROCEDURE public.prcount(IN n bigint, INOUT total bigint)",
        "CREATE OR REPLACE PROCEDURE public.prcount(IN n bigint, IN m bigint, INOUT total bigint DEFAULT 0) "
        "LANGUAGE plpgsql AS $$BEGIN total := n + m; END$$",
        "REVOKE EXECUTE ON PROCEDURE public.prcount(IN n bigint, IN m bigint, INOUT total bigint) FROM PUBLIC",
        "GRANT EXECUTE ON PROCEDURE public.prcount(IN n bigint, IN m bigint, INOUT total bigint) TO vt_logins"}},
      {"a procedure that becomes a function: dropped as a procedure",
       u"CREATE OR REPLACE FUNCTION public.prcount(n bigint) RETURNS bigint LANGUAGE sql AS $$ SELECT n $$",
       {"DROP PROCEDURE public.prcount(IN n bigint, INOUT total bigint)",
        "CREATE OR REPLACE FUNCTION public.prcount(n bigint) RETURNS bigint LANGUAGE sql AS $$ SELECT n $$",
        "REVOKE EXECUTE ON FUNCTION public.prcount(n bigint) FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION public.prcount(n bigint) TO vt_logins"}},
      {"new: created, EXECUTE taken from PUBLIC and given to the group",
       u"CREATE OR REPLACE FUNCTION public.readusers(n bigint DEFAULT 1) RETURNS bigint LANGUAGE sql AS $$ SELECT n $$",
       {"CREATE OR REPLACE FUNCTION public.readusers(n bigint DEFAULT 1) RETURNS bigint LANGUAGE sql AS $$ SELECT n $$",
        "REVOKE EXECUTE ON FUNCTION public.readusers(n bigint) FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION public.readusers(n bigint) TO vt_logins"}},
  };
  for (Case& c : cases) {
    // A list of its own for each case keeps the statements of one case out of the next comparison.
    SqlStatementList routines;
    EXPECT_TRUE(SyncProcedure(c.text, snapshot_, routines, false, true, u"vt_logins")) << c.what;
    EXPECT_EQ(RoutineTexts(routines), c.queued) << c.what;
  }
}

// A grant is left out in two ways: the flag is false, or it is true but no group is named. Both
// still queue the REVOKE, so a missing group never leaves the routine open to PUBLIC.
TEST_F(PostgresRoutineSync, NewRoutineWithoutGrantOnlyLosesPublicExecute) {
  std::u16string text = u"CREATE OR REPLACE FUNCTION public.f() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$";
  const std::u16string original = text;
  EXPECT_TRUE(SyncProcedure(text, snapshot_, routines_, false, false, u"vt_logins"));
  SqlStatementList without_group;
  // The same text can be passed again because the first call queued no grant and so left it
  // unchanged.
  EXPECT_TRUE(SyncProcedure(text, snapshot_, without_group, false, true));
  const std::vector<std::string> expected = {NSquemot::ToUtf8(original),
                                             "REVOKE EXECUTE ON FUNCTION public.f() FROM PUBLIC"};
  EXPECT_EQ(RoutineTexts(routines_), expected);
  EXPECT_EQ(RoutineTexts(without_group), expected);
  EXPECT_EQ(text, original);
}

TEST_F(PostgresRoutineSync, DropsAsTheObjectIs) {
  // The text gives only (n bigint), but the DROP carries the stored argument list, without which
  // the server would not find the routine.
  EXPECT_TRUE(
      DropProcedureIfExists(u"CREATE PROCEDURE public.prcount(n bigint) LANGUAGE sql AS $$ $$", snapshot_, routines_));
  // Despite the name of the call, a stored function is dropped with DROP FUNCTION.
  EXPECT_TRUE(DropProcedureIfExists(kRoutineGeneratedReadRoles, snapshot_, routines_));
  EXPECT_FALSE(
      DropProcedureIfExists(u"CREATE FUNCTION public.nothing() RETURNS int AS $$ SELECT 1 $$", snapshot_, routines_));
  EXPECT_EQ(RoutineTexts(routines_),
            (std::vector<std::string>{"DROP PROCEDURE public.prcount(IN n bigint, INOUT total bigint)",
                                      "DROP FUNCTION public.readroles()"}));
}

}  // namespace
}  // namespace vantorel
