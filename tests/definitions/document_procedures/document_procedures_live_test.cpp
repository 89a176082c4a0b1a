// The per-type procedures on a real PostgreSQL server: each test has empty
// main and archive databases of its own; the model's types are generated
// (array tables, history tables, procedures) with the system tables and
// installed phase by phase in the installer's order, and every procedure is
// called through RoutineCall as the server calls it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/document_procedures/document_schema_lists.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "document_model.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "system_procedures/live_family_procedures.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::Arguments;
using test_support::Rows;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ProcedureRow = std::vector<std::string>;

// Only day, hour and minute vary: the month is fixed at March 2025, and value initialisation
// leaves seconds and fraction at zero. StampOn(3, 0, 0) is 2025-03-03 00:00:00, which is why the
// tests below can compare with literal dates and times.
SQL_TIMESTAMP_STRUCT StampOn(int day, int hour, int minute) {
  SQL_TIMESTAMP_STRUCT stamp{};
  stamp.year = 2025;
  stamp.month = 3;
  stamp.day = static_cast<SQLUSMALLINT>(day);
  stamp.hour = static_cast<SQLUSMALLINT>(hour);
  stamp.minute = static_cast<SQLUSMALLINT>(minute);
  return stamp;
}

// Fixture that carries one test from schema generation to procedure calls. A test first runs
// Install, then Fill, then Call or Delete, and checks the tables with Count. The order matters:
// Fill needs the installed tables, and the procedures exist only after the last install phase has
// run.
class LiveDocumentProcedures : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the databases are used.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    // The mail profiles the statistics tables refer to.
    Run(db_, u"CREATE TABLE rt_xmlpr (pdk bigint NOT NULL PRIMARY KEY)");
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  }

  // Takes the schema of both databases as it is now. The generators are given these snapshots, so
  // they must be read again before each pass; with the old ones a second pass would not see what
  // the first one installed.
  void ReadSnapshots() {
    ASSERT_TRUE(ReadSnapshot(db_, log_, main_)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive_snapshot_)) << Joined(log_);
  }

  // Runs one phase for all types before the caller moves on to the next, so a statement of one
  // type can rely on the earlier phases of every other type. The first failure resets the
  // statements of both databases and ends the loop; the types after it are not run.
  bool RunPhase(int phase) {
    for (DocumentType* type : model_.test.context().document_types()) {
      if (!type->RunSchemaPhase(log_, db_, archive_, phase)) {
        EXPECT_TRUE(db_.ResetStatement(&log_, false));
        EXPECT_TRUE(archive_.ResetStatement(&log_, false));
        return false;
      }
    }
    return true;
  }

  // One schema check: the types' generation, the system tables, then the
  // install in the installer's order of lists and phases. Answers whether
  // anything was queued; `installed` whether everything ran.
  bool Pass(bool& installed) {
    bool changed = false;
    ReadSnapshots();
    DefinitionContext& context = model_.test.context();
    RoleCatalog& catalog = context.role_catalog();
    // The catalog and the types' lists live in the model and outlast a pass. They are emptied
    // before generating, so that a second pass holds only what it queues itself and not the
    // statements of the first.
    catalog.Clear();
    for (DocumentType* type : context.document_types()) {
      type->settings->ClearLists();
      type->root_array->ClearRoleSettingsTree();
      EXPECT_TRUE(type->GenerateDocumentProcedures(log_, main_, archive_snapshot_, changed)) << Joined(log_);
    }
    set_ =
        BuildSystemTableSet(main_, archive_snapshot_, SystemTableOptions{}, UsersTableName{u"rt_users", u"pdk", false});
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main_, archive_snapshot_, catalog, changed));
    // GenerateSystemTables has received the same catalog, and these two lists are run between the
    // types' phases 7 and 8.
    MainSchemaLists& main = catalog.main_lists();
    ArchiveSchemaLists& archive = catalog.archive_lists();
    // The system tables' keys name the users table's primary key (phase 5).
    installed = RunPhase(1) && RunPhase(2) && RunPhase(3) && RunPhase(4) && RunPhase(5) && RunPhase(6) && RunPhase(7) &&
                RunSchemaStatements(db_, &log_, main.statements) &&
                RunSchemaStatements(archive_, &log_, archive.statements) && RunPhase(8) && RunPhase(9) && RunPhase(10);
    // Kept apart from `installed`, since a pass over a finished schema has to give false here and
    // still true there.
    return changed;
  }

  // For a schema that still needs work: it fails if nothing was queued, as well as if a statement
  // failed.
  void Install() {
    bool installed = false;
    ASSERT_TRUE(Pass(installed));
    ASSERT_TRUE(installed) << Joined(log_);
  }

  // Users 0 to 2, customers 1 and 2 with an address each, orders 1 and 2 with
  // an item each; order 1 also has a part and an add-on row. The archive
  // holds one version of each row.
  void Fill() {
    // The same rows go into both databases, parents first: customers and their addresses come
    // before the orders and items that refer to them, and items before their parts.
    for (Database* database : {&db_, &archive_}) {
      const bool archive = database == &archive_;
      Run(*database,
          Versioned(u"INSERT INTO rt_users ({h}pdk, login) VALUES ({v}0, 'nobody'), ({v}1, 'anna'), ({v}2, 'boris')",
                    archive)
              .c_str());
      Run(*database,
          Versioned(u"INSERT INTO rt_customers ({h}pdk, name) VALUES ({v}1, 'Acme'), ({v}2, 'Bolt')", archive).c_str());
      // In a sub-table row, psk is the row's own key, tdk the key of its document and tak the key
      // of the row directly above. For an address both are the customer: row 11 has 1 and 1.
      Run(*database,
          Versioned(
              u"INSERT INTO rt_customers_addr ({h}psk, tdk, tak, street) VALUES ({v}11, 1, 1, 'M'), ({v}21, 2, 2, 'S')",
              archive)
              .c_str());
      // Order 1 belongs to user 1 and customer 1, order 2 to user 2 and customer 2, so a test can
      // act on one and check that the other is untouched. Flag true and born 1999-09-09 differ
      // from the erase values false and 1900-01-01, which makes an erasure visible.
      Run(*database, Versioned(u"INSERT INTO rt_orders ({h}pdk, chdt, xc_del, xc_auth, fdk1, note, secret, flag, born, "
                               u"plain) VALUES ({v}1, "
                               u"'2025-01-01', false, 1, 1, 'n1', 's1', true, '1999-09-09', 'p1'), ({v}2, "
                               u"'2025-01-01', false, 2, 2, 'n2', "
                               u"'s2', true, '1999-09-09', 'p2')",
                               archive)
                         .c_str());
      // Item 101 names customer 1 twice: directly in fdk2, and through address 11 in fsk1.
      // Together with fdk1 of order 1 this gives customer 1 three references.
      Run(*database, Versioned(u"INSERT INTO rt_orders_items ({h}psk, tdk, tak, qty, fsk1, fdk2, xc_lauth) VALUES "
                               u"({v}101, 1, 1, 5, 11, 1, "
                               u"1), ({v}102, 2, 2, 6, 21, 2, 2)",
                               archive)
                         .c_str());
      // Here tdk and tak differ: the part belongs to order 1 but hangs from item 101, one level
      // deeper than the items.
      Run(*database,
          Versioned(u"INSERT INTO rt_orders_items_parts ({h}psk, tdk, tak, part) VALUES ({v}1001, 1, 101, 'x')",
                    archive)
              .c_str());
      Run(*database,
          Versioned(u"INSERT INTO rt_orders_xc_add ({h}psk, tdk, tak, ref) VALUES ({v}501, 1, 1, 'r')", archive)
              .c_str());
    }
  }

  // `row` with {h} and {v} replaced by the archive's version column and its
  // value, or by nothing on the main database.
  static std::u16string Versioned(std::u16string_view row, bool archive) {
    // Copies the text up to each mark and replaces the mark. On the archive "({h}pdk" becomes
    // "(__histdt__, pdk" and "({v}1" becomes "(TIMESTAMP '2025-01-01 00:00:00', 1"; on the main
    // database they become "(pdk" and "(1". The replacements bring their own comma, so the rows
    // are written without one after the mark.
    std::u16string text;
    while (!row.empty()) {
      const std::size_t mark = row.find(u'{');
      // With no mark left, `mark` is npos and substr returns the whole rest, so the tail is copied
      // before the loop ends.
      text.append(row.substr(0, mark));
      if (mark == std::u16string_view::npos) break;
      if (archive) text.append(row[mark + 1] == u'h' ? u"__histdt__, " : u"TIMESTAMP '2025-01-01 00:00:00', ");
      // A mark is three characters long, brace, letter, brace. Every opening brace in `row` has to
      // start one, and any letter other than h counts as the version's value.
      row.remove_prefix(mark + 3);
    }
    return text;
  }

  // Runs a routine to its end and gathers status, result sets and success in one Answer. A failed
  // call is returned with ok false and is not reported as a test failure here, because the removal
  // test expects some deletions to fail.
  Answer Call(Database& database, const RoutineDescriptor& routine, const Arguments& arguments) {
    Answer answer;
    RoutineCall call(database, &log_, routine);
    // The status is requested only from routines that declare one; the others get a null pointer.
    answer.ok = call.Start(routine.has_status ? &answer.status : nullptr, arguments.list());
    std::size_t index = 0;
    while (answer.ok && call.NextSet()) {
      // The descriptor supplies the number of columns for each set. A set beyond the declared ones
      // makes at() throw, so an extra result set cannot pass unnoticed.
      answer.sets.push_back(ReadRows(database, routine.result_sets.at(index).columns.size()));
      ++index;
    }
    // Finish stands on the left so that it runs even when Start has failed; with the operands
    // swapped, a failed start would skip it.
    answer.ok = call.Finish() && answer.ok;
    // All calls on a database share its statement, so parameters and cursor are released for the
    // next one. If either step fails, the whole statement is reset instead.
    if (!database.ResetParams(&log_) || !database.CloseCursor(&log_)) (void)database.ResetStatement(&log_, false);
    return answer;
  }

  // Reads every column as text, so expected rows can be written as strings whatever the SQL type:
  // a key of 101 is compared as "101". SQL null becomes the word NULL, which a test cannot tell
  // from a text with the same letters.
  static Rows ReadRows(Database& database, std::size_t columns) {
    Rows rows;
    while (database.Fetch(nullptr)) {
      std::vector<std::string>& row = rows.emplace_back();
      for (std::size_t column = 1; column <= columns; ++column) {
        // Room for 1023 UTF-16 units and the closing zero, which is ample for the short test
        // values; a longer value would not fit in one read.
        std::array<char16_t, 1024> value{};
        SQLLEN indicator = 0;
        database.Api().GetData(database.StatementHandle(), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, value.data(),
                               sizeof(value), &indicator);
        row.push_back(indicator == SQL_NULL_DATA ? "NULL" : NSquemot::ToUtf8(std::u16string(value.data())));
      }
    }
    return rows;
  }

  // `where` is everything after FROM, so it starts with the table name and may go on with a
  // condition. PostgreSQL counts in bigint, hence the cast for QueryInt.
  long Count(Database& database, const std::u16string& where) {
    return QueryInt(database, (u"SELECT count(*)::integer FROM " + where).c_str());
  }

  Answer Delete(Database& database, std::u16string_view stem, int64_t key) {
    return Call(database, DeleteDocumentRoutine(stem), Arguments().BigInt(key));
  }

  test_support::DocumentModel model_;
  // Both snapshots show the schema as it was at the start of the latest pass, not after its
  // install.
  ExistingSchema main_;
  ExistingSchema archive_snapshot_;
  std::unique_ptr<SystemTableSet> set_;
};

TEST_F(LiveDocumentProcedures, InstallsEverythingAndASecondPassQueuesNothing) {
  Install();
  EXPECT_EQ(Count(archive_, u"pg_tables WHERE tablename IN ('ht_users', 'ht_customers', 'ht_orders', 'ht_notes')"), 4);
  EXPECT_EQ(Count(archive_, u"pg_indexes WHERE indexname = 'i_ht_orders_dkey'"), 1);
  // pg_proc has one row per overload, so the exact number also shows that no name was installed
  // twice with different parameters.
  EXPECT_EQ(Count(db_,
                  u"pg_proc WHERE proname IN ('pd_orders', 'pe_orders', 'pa_orders', 'pf_customers', "
                  u"'pt_orders', 'pf_users', 'pd_users')"),
            7);
  // The ph_ procedures that list history are looked for on the archive only.
  EXPECT_EQ(Count(archive_,
                  u"pg_proc WHERE proname IN ('pd_orders', 'pe_orders', 'pa_orders', 'pf_customers', "
                  u"'pt_orders', 'ph_orders', 'ph_notes', 'pf_users')"),
            8);
  // The type outside role 1 has no pt_.
  EXPECT_EQ(Count(db_, u"pg_proc WHERE proname = 'pt_notes'"), 0);

  bool installed = false;
  // The second pass reads the schema just installed and must find nothing to do. `installed` is
  // still true, because running empty lists succeeds.
  EXPECT_FALSE(Pass(installed)) << Joined(log_);
  EXPECT_TRUE(installed);
  for (DocumentType* type : model_.test.context().document_types()) {
    EXPECT_TRUE(type->settings->schema_lists.Empty()) << NSquemot::ToUtf8(type->name());
    // The lists of the nodes are checked as well as the types' own, since a statement could sit in
    // either without `changed` being set.
    for (auto& [id, node] : type->nodes_by_id) EXPECT_TRUE(node->settings->schema_lists.Empty()) << id;
  }
}

TEST_F(LiveDocumentProcedures, TouchStampsTheRootAndStoresVersionsThatTheHistoryListsNewestFirst) {
  Install();
  Fill();
  // The second stamp is the one that reaches chdt: 3 March is expected there, not 2 March.
  Answer touched =
      Call(db_, TouchRoutine(u"orders"), Arguments().BigInt(1).Time(StampOn(2, 10, 30)).Time(StampOn(3, 0, 0)));
  ASSERT_TRUE(touched.ok) << Joined(log_);
  EXPECT_EQ(touched.status, 0);
  EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 1 AND chdt = DATE '2025-03-03'"), 1);
  EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 2 AND chdt = DATE '2025-01-01'"), 1);

  const RoutineDescriptor store = ArchiveTouchRoutine(u"orders");
  // The two calls differ in the minute of their stamps and in the text, so the listing can show
  // which version is which.
  for (int version : {1, 2}) {
    Arguments arguments;
    // The second stamp becomes chdt, 2025-03-05, and the third the version's __histdt__: 12:01 in
    // the first round, 12:02 in the second. The closing 2 is the user stored with the history row.
    arguments.BigInt(1).Time(StampOn(4, 9, version)).Time(StampOn(5, 0, 0)).Time(StampOn(6, 12, version)).BigInt(2);
    // These are the optional parameters. The empty time and the empty last flag check that null
    // gets through; the flag is expected as null in optionb, not as false.
    arguments.BigInt(1)
        .Text(version == 1 ? u"first" : u"second")
        .Time(std::nullopt)
        .BigInt(7)
        .Bool(true)
        .Bool(std::nullopt);
    const Answer stored = Call(archive_, store, arguments);
    ASSERT_TRUE(stored.ok) << Joined(log_);
    EXPECT_EQ(stored.status, 0);
  }
  // The optional parameters may be left out.
  const Answer short_call =
      Call(archive_, store,
           Arguments().BigInt(2).Time(StampOn(4, 9, 0)).Time(StampOn(5, 0, 0)).Time(StampOn(7, 0, 0)).BigInt(1));
  ASSERT_TRUE(short_call.ok) << Joined(log_);

  // Each call copied the newest archived root row with the new stamps.
  EXPECT_EQ(Count(archive_, u"rt_orders WHERE pdk = 1"), 3);
  // note and fdk1 were never passed to the call, so 'n1' and 1 can only come from the copied row.
  EXPECT_EQ(Count(archive_,
                  u"rt_orders WHERE pdk = 1 AND __histdt__ = TIMESTAMP '2025-03-06 12:02:00' AND chdt = "
                  u"DATE '2025-03-05' AND note = 'n1' AND fdk1 = 1"),
            1);
  // In SQL a doubled quote stands for one, so the stored version is 2.1'b. The quote shows that
  // the generated procedure escapes the text it writes.
  EXPECT_EQ(Count(archive_,
                  u"ht_orders WHERE dkey = 1 AND userid = 2 AND impersonate = 1 AND numkey = 7 AND optiona "
                  u"AND optionb IS NULL AND version = '2.1''b'"),
            2);

  const Answer history = Call(archive_, HistoryListRoutine(u"orders"), Arguments().BigInt(1));
  ASSERT_TRUE(history.ok) << Joined(log_);
  ASSERT_EQ(history.sets.size(), 1u);
  ASSERT_EQ(history.sets[0].size(), 2u);
  // Index 2 is the version's stamp and index 4 its text. The call stored last comes first, and the
  // row of order 2 is not listed.
  EXPECT_EQ(history.sets[0][0][2], "2025-03-06 12:02:00");
  EXPECT_EQ(history.sets[0][0][4], "second");
  EXPECT_EQ(history.sets[0][1][4], "first");
}

TEST_F(LiveDocumentProcedures, ReferenceListingsFindFieldsAuthorsSystemRowsAndHistoryRows) {
  Install();
  Fill();
  const RoutineDescriptor customers = ReferencesRoutine(u"customers");
  for (Database* database : {&db_, &archive_}) {
    const Answer found = Call(*database, customers, Arguments().BigInt(1));
    ASSERT_TRUE(found.ok) << Joined(log_);
    ASSERT_EQ(found.sets.size(), 1u);
    // Each row gives type, table, column, a number for the kind of row, and a key. In this test
    // the number is 1 for the types' own tables, 0 for a system table and 2 for a history table.
    // fsk1 is listed although it holds address 11: a reference to a customer's sub-row counts as
    // one to the customer.
    EXPECT_THAT(found.sets[0], UnorderedElementsAre(ProcedureRow{"orders", "rt_orders", "fdk1", "1", "1"},
                                                    ProcedureRow{"orders", "rt_orders_items", "fdk2", "1", "101"},
                                                    ProcedureRow{"orders", "rt_orders_items", "fsk1", "1", "101"}));
  }

  // Lock 8 belongs to user 2 and must be missing from the listing for user 1.
  Run(db_, u"INSERT INTO tbllocks (id, string, userid) VALUES (7, 'lock', 1), (8, 'other', 2)");
  const RoutineDescriptor users = ReferencesRoutine(u"users");
  const Answer main = Call(db_, users, Arguments().BigInt(1));
  ASSERT_TRUE(main.ok) << Joined(log_);
  ASSERT_EQ(main.sets.size(), 1u);
  EXPECT_THAT(main.sets[0], UnorderedElementsAre(ProcedureRow{"orders", "rt_orders", "xc_auth", "1", "1"},
                                                 ProcedureRow{"orders", "rt_orders_items", "xc_lauth", "1", "101"},
                                                 ProcedureRow{"GeneralLock", "tbllocks", "userid", "0", "7"}));

  Run(archive_, u"INSERT INTO ht_customers (dkey, userid, __histdt__) VALUES (2, 1, TIMESTAMP '2025-01-01 00:00:00')");
  // The insert gives no __histid__, so the database assigns it and the expected value has to be
  // read back. History rows are listed with this id and not with the dkey of 2.
  const std::string history_id =
      std::to_string(QueryInt(archive_, u"SELECT __histid__::integer FROM ht_customers WHERE dkey = 2"));
  const Answer archive = Call(archive_, users, Arguments().BigInt(1));
  ASSERT_TRUE(archive.ok) << Joined(log_);
  ASSERT_EQ(archive.sets.size(), 1u);
  EXPECT_THAT(archive.sets[0],
              UnorderedElementsAre(ProcedureRow{"orders", "rt_orders", "xc_auth", "1", "1"},
                                   ProcedureRow{"orders", "rt_orders_items", "xc_lauth", "1", "101"},
                                   ProcedureRow{"customers", "ht_customers", "userid", "2", history_id}));
}

// Deleting customer 1 in each removable mode: the archive clears the
// references from "actcheck" on, the main database only with "true"; where
// the main database keeps a reference, its foreign key stops the deletion
// and nothing of the call stays.
TEST_F(LiveDocumentProcedures, DeletionInEachRemovableMode) {
  struct Case {
    uint8_t mode;
    bool main_deletes;
    bool archive_clears;
  };
  for (const Case& c : {Case{1, false, false}, Case{2, false, true}, Case{3, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Has to come before Install, because the mode goes into the generated procedures. From the
    // second round on, Install works on an existing schema and still has to find something to
    // change.
    test_support::SetRemovalMode(*model_.customers, c.mode);
    Install();
    Fill();
    // The row with dkey 2 is there to show that only the deleted customer's history goes.
    Run(archive_,
        u"INSERT INTO ht_customers (dkey, userid, __histdt__) VALUES (1, 1, LOCALTIMESTAMP), (2, 1, "
        u"LOCALTIMESTAMP)");

    // The log keeps growing over the rounds. Remembering its length limits the search below to
    // messages of this deletion; otherwise the error of round 1 could satisfy round 2.
    const std::size_t logged = log_.lines().size();
    const Answer main = Delete(db_, u"customers", 1);
    EXPECT_EQ(main.ok, c.main_deletes);
    if (c.main_deletes) {
      EXPECT_EQ(main.status, 0);
      EXPECT_EQ(Count(db_, u"rt_customers WHERE pdk = 1"), 0);
      EXPECT_EQ(Count(db_, u"rt_customers_addr WHERE tdk = 1"), 0);
      EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 1 AND fdk1 IS NULL"), 1);
      EXPECT_EQ(Count(db_, u"rt_orders_items WHERE psk = 101 AND fdk2 IS NULL AND fsk1 IS NULL"), 1);
    } else {
      std::string failure;
      for (std::size_t i = logged; i < log_.lines().size(); ++i) failure += log_.lines()[i].text;
      // 23503 is PostgreSQL's SQLSTATE for a foreign key violation, so a deletion that failed for
      // another reason does not pass.
      EXPECT_THAT(failure, HasSubstr("23503"));
      EXPECT_EQ(Count(db_, u"rt_customers WHERE pdk = 1"), 1);
      // The address is checked too, since a partly kept deletion could have removed the sub-rows
      // before the root was refused.
      EXPECT_EQ(Count(db_, u"rt_customers_addr WHERE tdk = 1"), 1);
      EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 1 AND fdk1 = 1"), 1);
      EXPECT_EQ(Count(db_, u"rt_orders_items WHERE psk = 101 AND fdk2 = 1 AND fsk1 = 11"), 1);
    }
    // The other customer and the references to it stay.
    EXPECT_EQ(Count(db_, u"rt_customers WHERE pdk = 2"), 1);
    EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 2 AND fdk1 = 2"), 1);

    // The archive deletes the customer in all three modes. In mode 1 its orders keep the key of a
    // customer that is gone, and no foreign key prevents it.
    const Answer archive = Delete(archive_, u"customers", 1);
    ASSERT_TRUE(archive.ok) << Joined(log_);
    EXPECT_EQ(Count(archive_, u"rt_customers WHERE pdk = 1"), 0);
    EXPECT_EQ(Count(archive_, u"rt_customers_addr WHERE tdk = 1"), 0);
    EXPECT_EQ(Count(archive_, u"ht_customers WHERE dkey = 1"), 0);
    EXPECT_EQ(Count(archive_, u"ht_customers WHERE dkey = 2"), 1);
    EXPECT_EQ(Count(archive_, u"rt_orders WHERE pdk = 1 AND fdk1 IS NULL"), c.archive_clears ? 1 : 0);
    EXPECT_EQ(Count(archive_, u"rt_orders_items WHERE psk = 101 AND fdk2 IS NULL AND fsk1 IS NULL"),
              c.archive_clears ? 1 : 0);
    EXPECT_EQ(Count(archive_, u"rt_orders WHERE pdk = 2 AND fdk1 = 2"), 1);

    // The next round starts from empty tables.
    for (Database* database : {&db_, &archive_}) {
      // Children before parents, the reverse of Fill, so no foreign key blocks the clean-up. Fill
      // inserts the same fixed keys in every round and would collide with rows left behind.
      for (const char16_t* table : {u"rt_orders_xc_add", u"rt_orders_items_parts", u"rt_orders_items", u"rt_orders",
                                    u"rt_customers_addr", u"rt_customers", u"rt_users"}) {
        Run(*database, (std::u16string(u"DELETE FROM ") + table).c_str());
      }
    }
    Run(archive_, u"DELETE FROM ht_customers");
  }
}

TEST_F(LiveDocumentProcedures, DeletionGoesDeepestFirstAndTheUsersTypeClearsItsUsers) {
  Install();
  Fill();
  Run(db_, u"INSERT INTO tbllocks (id, string, userid) VALUES (7, 'lock', 1)");
  for (Database* database : {&db_, &archive_}) {
    const Answer deleted = Delete(*database, u"orders", 1);
    ASSERT_TRUE(deleted.ok) << Joined(log_);
    // Order 1 has a row in each of these tables, with the part two levels down. tdk names the
    // order at every depth, so one condition covers them all.
    for (const char16_t* table : {u"rt_orders_xc_add", u"rt_orders_items_parts", u"rt_orders_items"}) {
      EXPECT_EQ(Count(*database, std::u16string(table) + u" WHERE tdk = 1"), 0);
    }
    EXPECT_EQ(Count(*database, u"rt_orders WHERE pdk = 1"), 0);
    EXPECT_EQ(Count(*database, u"rt_orders WHERE pdk = 2"), 1);
    EXPECT_EQ(Count(*database, u"rt_orders_items WHERE tdk = 2"), 1);
  }
  // Removable "true": user 2's authorships and system rows go to user 0.
  for (Database* database : {&db_, &archive_}) {
    // User 2 owns order 2 and item 102, which are still there after order 1 was deleted. User 0
    // from Fill takes them over.
    const Answer deleted = Delete(*database, u"users", 2);
    ASSERT_TRUE(deleted.ok) << Joined(log_);
    EXPECT_EQ(Count(*database, u"rt_users WHERE pdk = 2"), 0);
    EXPECT_EQ(Count(*database, u"rt_orders WHERE pdk = 2 AND xc_auth = 0"), 1);
    EXPECT_EQ(Count(*database, u"rt_orders_items WHERE psk = 102 AND xc_lauth = 0"), 1);
  }
  // Done on the main database only, because the lock of user 1 was inserted only there.
  const Answer deleted = Delete(db_, u"users", 1);
  ASSERT_TRUE(deleted.ok) << Joined(log_);
  EXPECT_EQ(Count(db_, u"tbllocks WHERE id = 7 AND userid = 0"), 1);
}

TEST_F(LiveDocumentProcedures, EraseWritesTheEraseValuesAndTheArchiveListsHashedValuesPerNode) {
  Install();
  Fill();
  const Answer erased = Call(db_, EraseDocumentRoutine(u"orders"), Arguments().BigInt(1));
  ASSERT_TRUE(erased.ok) << Joined(log_);
  EXPECT_EQ(erased.status, 0);
  // The erase value depends on the column: null for the texts, false for flag and 1900-01-01 for
  // born, while plain keeps its value.
  EXPECT_EQ(Count(db_,
                  u"rt_orders WHERE pdk = 1 AND note IS NULL AND secret IS NULL AND flag = false AND born = "
                  u"DATE '1900-01-01' AND plain = 'p1'"),
            1);
  EXPECT_EQ(Count(db_, u"rt_orders_items WHERE psk = 101 AND qty IS NULL"), 1);
  // The erasure goes beyond the order's own tables to the customer it refers to.
  EXPECT_EQ(Count(db_, u"rt_customers WHERE pdk = 1 AND name IS NULL"), 1);
  // The other order and its customer stay.
  EXPECT_EQ(Count(db_, u"rt_orders WHERE pdk = 2 AND note = 'n2' AND flag"), 1);
  EXPECT_EQ(Count(db_, u"rt_customers WHERE pdk = 2 AND name = 'Bolt'"), 1);

  const Answer flag = Call(db_, DeletedFlagRoutine(u"orders"), Arguments().BigInt(2));
  ASSERT_TRUE(flag.ok) << Joined(log_);
  EXPECT_THAT(flag.sets, ElementsAre(Rows{{"0"}}));
  const Answer missing = Call(db_, DeletedFlagRoutine(u"orders"), Arguments().BigInt(9));
  ASSERT_TRUE(missing.ok) << Joined(log_);
  // An unknown key still gives one result set, only without rows, and the call succeeds.
  EXPECT_THAT(missing.sets, ElementsAre(Rows{}));

  // The archive holds a single version of each row here, so every query finds exactly one id.
  const std::string version =
      std::to_string(QueryInt(archive_, u"SELECT __histid__::integer FROM rt_orders WHERE pdk = 1"));
  const std::string item =
      std::to_string(QueryInt(archive_, u"SELECT __histid__::integer FROM rt_orders_items WHERE psk = 101"));
  const std::string customer =
      std::to_string(QueryInt(archive_, u"SELECT __histid__::integer FROM rt_customers WHERE pdk = 1"));
  const Answer listed =
      Call(archive_, ErasedValuesRoutine(u"orders", ErasedValueSets(*model_.orders)), Arguments().BigInt(1));
  ASSERT_TRUE(listed.ok) << Joined(log_);
  // One set per node, each row with a fixed number, the version's id, the row's key and then the
  // listed values. The item has no such value and ends after its key. 's1' and 'Acme' are still
  // present because the erasure above ran on the main database only.
  EXPECT_THAT(listed.sets, ElementsAre(Rows{{"20", version, "1", "s1"}}, Rows{{"21", item, "101"}},
                                       Rows{{"10", customer, "1", "Acme"}}));
  // Has to follow the listing, as it removes the very values that the listing is expected to
  // return.
  const Answer archive_erased = Call(archive_, EraseDocumentRoutine(u"orders"), Arguments().BigInt(1));
  ASSERT_TRUE(archive_erased.ok) << Joined(log_);
  EXPECT_EQ(Count(archive_, u"rt_orders WHERE pdk = 1 AND secret IS NULL AND NOT flag"), 1);
}

}  // namespace
}  // namespace vantorel
