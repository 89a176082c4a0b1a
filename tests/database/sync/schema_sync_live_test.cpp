// Routines and views synchronised on the private PostgreSQL cluster.
#include <gtest/gtest.h>

#include <string>

#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/schema/stored_text.h"
#include "database/sync/routine_sync.h"
#include "database/sync/schema_statement_lists.h"
#include "database/sync/view_sync.h"
#include "scratch_database.h"

namespace vantorel {
namespace {

// Runs the routine and view synchronisation against a real PostgreSQL server. Queue reads a fresh
// snapshot, compares the given texts with it and puts the needed statements into lists_.routines;
// RunSchemaStatements then executes them and leaves the lists empty. Queueing the same texts again
// must find nothing to do, which proves that the text read back from the server equals the text
// sent. Three roles, one of them a group, show through the server's own privilege functions who
// may use the objects.
const char16_t kCountFunction[] =
    u"CREATE OR REPLACE FUNCTION public.sync_count(minimum bigint)\nRETURNS bigint\nLANGUAGE sql\nSTABLE\n"
    u"AS $function$\nSELECT count(*) FROM sync_items WHERE id >= minimum;\n$function$";
// Both IN and INOUT parameters belong to the routine's identity, so the privilege check names it
// sync_touch(bigint, integer).
const char16_t kTouchProcedure[] =
    u"CREATE OR REPLACE PROCEDURE public.sync_touch(IN item bigint, INOUT status integer)\nLANGUAGE plpgsql\n"
    u"AS $procedure$\nBEGIN\n  UPDATE sync_items SET label = label WHERE id = item;\n  status := 0;\nEND\n"
    u"$procedure$";
// These two columns are the base of both view changes below: a third column at the end permits a
// replace, going back to two does not.
const char16_t kLabelsView[] =
    u"CREATE OR REPLACE VIEW sync_labels AS SELECT sync_items.id, sync_items.label FROM sync_items "
    u"WHERE (sync_items.id > 0)";

class LiveSchemaSync : public test_support::ScratchDatabase {
 protected:
  // The role names are set only once the base set-up has succeeded. After an early return they
  // stay empty, which is how TearDown knows that there is nothing to drop.
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    group_ = Scoped(u"group");
    member_ = Scoped(u"member");
    outsider_ = Scoped(u"outsider");
    // Roles belong to the whole cluster and not to one database, so leftovers of an interrupted
    // run would make CREATE ROLE fail.
    for (const std::u16string& role : {member_, outsider_, group_}) {
      ASSERT_TRUE(admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str()));
      ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
    }
    Run(admin_, (u"CREATE ROLE " + group_ + u" NOLOGIN").c_str());
    // IN ROLE needs an existing role, so the group is created first. The member gets its rights
    // through the group; the outsider has just what PUBLIC has.
    Run(admin_, (u"CREATE ROLE " + member_ + u" LOGIN IN ROLE " + group_).c_str());
    Run(admin_, (u"CREATE ROLE " + outsider_ + u" LOGIN").c_str());
    // The table comes before any routine or view, because PostgreSQL resolves the tables of a view
    // and, by default, of an SQL function when it creates them.
    Run(db_, u"CREATE TABLE sync_items (id bigint NOT NULL, label character varying(40))");
  }

  // PostgreSQL refuses to drop a role while privileges granted to it remain in a database, and the
  // tests leave grants to group_. The roles therefore go after the base teardown.
  void TearDown() override {
    ScratchDatabase::TearDown();
    for (const std::u16string& role : {member_, outsider_, group_}) {
      if (role.empty() || !admin_.IsConnected()) continue;
      (void)admin_.ResetStatement(nullptr, false);                                 // best effort, as the drop below
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort; SetUp drops it too
    }
  }

  // A fresh snapshot of the scratch database.
  void ReadSnapshot(ExistingSchema& snapshot) {
    snapshot.Clear();
    ASSERT_TRUE(ReadSchema(db_, &log_, snapshot));
    ASSERT_TRUE(snapshot.BuildIndex());
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
  }

  // Queues the three objects against a fresh snapshot; answers how many of
  // them needed anything.
  int Queue(const std::u16string& function, const std::u16string& procedure, const std::u16string& view) {
    // A new snapshot for each call makes the statements run since the last call visible to the
    // comparison.
    ExistingSchema snapshot;
    ReadSnapshot(snapshot);
    // The sync functions get copies, so a rewrite of their argument cannot reach the caller's
    // texts, which later passes use again.
    std::u16string function_text = function;
    std::u16string procedure_text = procedure;
    std::u16string view_text = view;
    // Each result counts as 0 or 1, so the sum lies between 0 and 3 however many statements were
    // queued.
    return int{SyncProcedure(function_text, snapshot, lists_.routines, false, true, group_)} +
           int{SyncProcedure(procedure_text, snapshot, lists_.routines, false, true, group_)} +
           int{SyncView(view_text, snapshot, lists_.routines, false, kPublicGrantRole, group_)};
  }

  // The server evaluates the condition; CASE turns its boolean into the 1 or 0 that QueryInt can
  // read.
  long Allowed(const std::u16string& check) {
    return QueryInt(db_, (u"SELECT CASE WHEN " + check + u" THEN 1 ELSE 0 END").c_str());
  }

  std::u16string group_;
  std::u16string member_;
  std::u16string outsider_;
  SchemaStatementLists lists_;
};

TEST_F(LiveSchemaSync, ASecondPassExecutesNothingAndChangesAreApplied) {
  EXPECT_EQ(Queue(kCountFunction, kTouchProcedure, kLabelsView), 3);
  EXPECT_EQ(lists_.Size(), 8u) << "each routine with its revoke and grant, the view with its grant";
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_));

  EXPECT_EQ(Queue(kCountFunction, kTouchProcedure, kLabelsView), 0);
  EXPECT_EQ(lists_.Size(), 0u);

  // Only the login group may use them.
  EXPECT_EQ(Allowed(u"has_function_privilege('" + member_ + u"', 'public.sync_count(bigint)', 'EXECUTE')"), 1);
  // PostgreSQL grants EXECUTE on a new routine to PUBLIC by itself. Without the queued revoke the
  // outsider would get 1 here.
  EXPECT_EQ(Allowed(u"has_function_privilege('" + outsider_ + u"', 'public.sync_count(bigint)', 'EXECUTE')"), 0);
  EXPECT_EQ(Allowed(u"has_function_privilege('" + outsider_ + u"', 'public.sync_touch(bigint, integer)', 'EXECUTE')"),
            0);
  EXPECT_EQ(Allowed(u"has_table_privilege('" + member_ + u"', 'sync_labels', 'SELECT')"), 1);
  // The view was queued with kPublicGrantRole, yet the outsider has no access: the grant went to
  // the group passed along and not to PUBLIC.
  EXPECT_EQ(Allowed(u"has_table_privilege('" + outsider_ + u"', 'sync_labels', 'SELECT')"), 0);

  // Another body, another parameter list, a column added to the view.
  const std::u16string function =
      u"CREATE OR REPLACE FUNCTION public.sync_count(minimum bigint)\nRETURNS bigint\nLANGUAGE sql\nSTABLE\n"
      u"AS $function$\nSELECT count(*) FROM sync_items WHERE id > minimum;\n$function$";
  // Other input types make another routine to PostgreSQL. CREATE OR REPLACE alone would add a
  // second sync_touch, hence the drop, and with it go the old grants.
  const std::u16string procedure =
      u"CREATE OR REPLACE PROCEDURE public.sync_touch(IN item bigint, IN new_label character varying, INOUT "
      u"status integer)\nLANGUAGE plpgsql\nAS $procedure$\nBEGIN\n  UPDATE sync_items SET label = new_label "
      u"WHERE id = item;\n  status := 0;\nEND\n$procedure$";
  // PostgreSQL lets a view be replaced when its existing columns keep name, type and order and new
  // ones follow at the end, as shout does.
  const std::u16string view =
      u"CREATE OR REPLACE VIEW sync_labels AS SELECT sync_items.id, sync_items.label, upper((sync_items.label)::text) "
      u"AS shout FROM sync_items WHERE (sync_items.id > 0)";
  EXPECT_EQ(Queue(function, procedure, view), 3);
  EXPECT_EQ(lists_.Size(), 6u) << "replace, drop + create + revoke + grant, replace";
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_));
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_proc WHERE proname = 'sync_touch'"), 1)
      << "the old parameter list is gone, not kept as an overload";
  EXPECT_EQ(Allowed(u"has_function_privilege('" + member_ +
                    u"', 'public.sync_touch(bigint, character varying, integer)', 'EXECUTE')"),
            1);
  // No grant was queued for the view this time; a replace keeps the privileges it had.
  EXPECT_EQ(Allowed(u"has_table_privilege('" + member_ + u"', 'sync_labels', 'SELECT')"), 1);
  EXPECT_EQ(Queue(function, procedure, view), 0);

  // A column taken out of the view: dropped and created, granted again.
  EXPECT_EQ(Queue(function, procedure, kLabelsView), 1);
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_));
  // Dropping the view removed its privileges, so a 1 here depends on the grant queued after the
  // create.
  EXPECT_EQ(Allowed(u"has_table_privilege('" + member_ + u"', 'sync_labels', 'SELECT')"), 1);
  EXPECT_EQ(Queue(function, procedure, kLabelsView), 0);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front().text;
}

// Texts whose characters outside the Basic Multilingual Plane (two UTF-16
// units each) lie on every boundary where the server cuts stored texts into
// rows: read whole, they compare as unchanged at the next pass.
TEST_F(LiveSchemaSync, TextsOutsideTheBasicPlaneAreUnchangedAtTheSecondPass) {
  // One line has 5 + 60 * 2 + 1 = 126 units. As an SQL comment it makes the body long without
  // changing what the function does.
  std::u16string line = u"  -- ";
  for (int i = 0; i < 60; ++i) line += u"\U0001F600";
  line += u"\n";
  // Starting from 7 units, 143 lines bring the body to 7 + 143 * 126 = 18025 units, the first size
  // that ends the loop.
  std::u16string body = u"\nBEGIN\n";
  while (body.size() < 18000) body += line;
  body += u"  RETURN 1;\nEND\n";
  const std::u16string function =
      u"CREATE OR REPLACE FUNCTION public.sync_wide()\nRETURNS integer\nLANGUAGE plpgsql\nAS $function$" + body +
      u"$function$";
  std::u16string literal;
  // Each step adds three units, 7500 in all, so surrogate pairs start at even and at odd offsets.
  for (int i = 0; i < 2500; ++i) literal += u"\U0001F600x";
  Run(db_, (u"CREATE VIEW sync_wide_view AS SELECT '" + literal + u"'::text AS wide").c_str());

  for (const bool second_pass : {false, true}) {
    SCOPED_TRACE(second_pass ? "second pass" : "first pass");
    ExistingSchema snapshot;
    // Read before the function is queued: the first pass does not see sync_wide, the second does.
    // The view was created directly and is there in both.
    ReadSnapshot(snapshot);
    std::u16string text = function;
    EXPECT_EQ(SyncProcedure(text, snapshot, lists_.routines, false, true, group_), !second_pass);
    EXPECT_EQ(lists_.Size(), second_pass ? 0u : 3u);
    ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_));

    const uint32_t view = snapshot.FindView(u"sync_wide_view");
    // The result is used as a row number below, so kNotFound has to end the test first.
    ASSERT_NE(view, ExistingSchema::kNotFound);
    EXPECT_NE(StoredText(*snapshot.views, view).find(u"'" + literal + u"'"), std::u16string::npos)
        << "the view's text is read whole";
    if (second_pass) {
      const uint32_t row = snapshot.FindFunction(u"sync_wide");
      ASSERT_NE(row, ExistingSchema::kNotFound);
      // Makes sure the case is a real one: with a text that fitted into one row the comparison
      // below would say nothing about joining rows.
      EXPECT_GT(snapshot.functions->continuation[row], 2) << "the text spans several rows";
      EXPECT_NE(StoredText(*snapshot.functions, row).find(body), std::u16string::npos);
    }
  }
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front().text;
}

}  // namespace
}  // namespace vantorel
