// The per-type procedures and the history table generated for empty
// databases: the SQL Server texts exactly as the procedures are defined,
// the PostgreSQL twins against their golden texts
// (golden/<dialect>/<type>.sql, rewritten with VANTOREL_UPDATE_GOLDEN=1),
// refused names, stale procedures dropped and the phase lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/document_procedures/document_reference_index.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/document_procedures/document_schema_lists.h"
#include "document_model.h"
#include "foundation/text/utf.h"
#include "read_file.h"

namespace vantorel {
namespace {

using test_support::DocumentModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Entry = test_support::DefinitionLog::Entry;

using DocumentTexts = std::vector<std::string>;

DocumentTexts TextsOf(const SqlStatementList& list) {
  DocumentTexts texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

// The text of `list` that creates `name`, or "".
std::string Created(const SqlStatementList& list, const std::string& name) {
  for (const std::string& text : TextsOf(list)) {
    // A text can open in three ways: SQL Server creates procedures without a schema, PostgreSQL
    // creates procedures or functions in public. The caller passes the bare name and need not know
    // which form was used.
    for (const std::string head :
         {"CREATE PROCEDURE ", "CREATE OR REPLACE PROCEDURE public.", "CREATE OR REPLACE FUNCTION public."}) {
      if (text.rfind(head + name, 0) == 0) {
        // The character after the name must end it, a line break in the SQL Server texts or a
        // parenthesis. Without this test a search for pt_orders would also accept a longer name
        // such as pt_orders_items.
        const char next = text.size() > head.size() + name.size() ? text[head.size() + name.size()] : '\0';
        if (next == '\n' || next == '(') return text;
      }
    }
  }
  return "";
}

// Returns the live lists in the type's settings, so a reference taken earlier shows what a later
// generation or clearing does to them.
DocumentSchemaLists& DocumentListsOf(DocumentType& type) { return type.settings->schema_lists; }

struct Generated {
  bool ok = false;
  bool changed = false;
};

// Generates every type of the model against the two snapshots (empty
// databases of `dialect` unless filled by the caller), each type with an
// index of the foreign keys of its own, or all with `references`.
Generated GenerateAll(DocumentModel& model, ExistingSchema& main, ExistingSchema& archive,
                      const DocumentReferenceIndex* references = nullptr) {
  // Starts as successful, and one failing type is enough to turn the result false.
  Generated result{true, false};
  for (DocumentType* type : model.test.context().document_types()) {
    // Generation adds to the lists of the type and its root tree, so both are emptied first; a
    // second run on the same model would otherwise find the texts of the first.
    type->settings->ClearLists();
    type->root_array->ClearRoleSettingsTree();
    // The call stands to the left of &&, so the remaining types are still generated after one has
    // failed and their messages reach the log as well.
    result.ok =
        type->GenerateDocumentProcedures(model.test.log(), main, archive, result.changed, references) && result.ok;
  }
  return result;
}

Generated GenerateEmpty(DocumentModel& model, uint8_t dialect, const DocumentReferenceIndex* references = nullptr) {
  ExistingSchema main;
  ExistingSchema archive;
  // A fill to which no procedure was added gives the snapshot of an empty database, so nothing can
  // be found unchanged and each needed text is queued as a creation.
  EXPECT_TRUE(ExistingSchemaFill{}.Fill(main, dialect));
  EXPECT_TRUE(ExistingSchemaFill{}.Fill(archive, dialect));
  return GenerateAll(model, main, archive, references);
}

// Starts from the source directory fixed at build time, so reading and rewriting hit the same
// files from whatever directory the test is run.
std::filesystem::path GoldenPath(const std::string& relative) {
  return std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/definitions/document_procedures/golden" / relative;
}

void ExpectGolden(const std::string& relative, const std::string& text) {
  const std::filesystem::path path = GoldenPath(relative);
  const char* update = std::getenv("VANTOREL_UPDATE_GOLDEN");
  // Only the exact value 1 rewrites the files. Such a run returns before comparing, so it passes
  // whatever was generated; the test has to be run again without the variable to check anything.
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // A fatal assertion leaves only this helper, so the caller goes on to the next type and one run
  // reports each missing file.
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: run with VANTOREL_UPDATE_GOLDEN=1";
  EXPECT_EQ(test_support::ReadFile(path), text) << "golden text " << relative;
}

// Every list of a type, each text followed by a line "-- end".
std::string AllTexts(DocumentType& type) {
  const DocumentSchemaLists& lists = DocumentListsOf(type);
  std::string out;
  // The labels and their order are written into the golden files. Renaming, moving or adding an
  // entry changes the expected text of every type in both dialects.
  const std::pair<const char*, const SqlStatementList*> named[] = {
      {"history drops", &lists.history_drops},          {"history column changes", &lists.history_column_changes},
      {"history table", &lists.history_table},          {"history keys", &lists.history_keys},
      {"history indexes", &lists.history_indexes},      {"main procedures", &lists.main_procedures},
      {"archive procedures", &lists.archive_procedures}};
  for (const auto& [name, list] : named) {
    out += std::string("-- ") + name + "\n";
    for (const std::string& text : TextsOf(*list)) out += text + "\n-- end\n";
  }
  return out;
}

// The list of a document's history comes from ht_orders, newest change first. It is created in the
// archive database, where that table lives.
constexpr const char* kOrdersHistory =
    "CREATE PROCEDURE ph_orders\n@dkey\tBigInt\nAS\nSELECT __histid__, userid, __histdt__, version, label, date, "
    "optiona, optionb, numkey, impersonate FROM dbo.ht_orders WHERE dkey = @dkey ORDER BY __histdt__ DESC";

// Only the type of @d follows the date setting; @t stays DateTime. SQL Server resets @@ERROR with
// each statement, so the text copies it into @err at once and tests and returns the copy.
std::string MainTouch(const std::string& date_type) {
  return "CREATE PROCEDURE pt_orders\n@dkey\tBigInt,\n@t\tDateTime,\n@d\t" + date_type +
         "\nAS\nDECLARE @err Integer\nUPDATE dbo.rt_orders SET chdt = @d, chtm = @t WHERE pdk = @dkey\nSET @err = "
         "@@ERROR\nIF @err <> 0 RETURN @err\nRETURN 0";
}

// In the archive a touch does not update a row. It copies the newest version of the root row, the
// one with the highest __histid__, replacing the change date, the change time and __histdt__, and
// then records author, label and options in ht_orders. The parameters from @impersonate on default
// to NULL, so a caller may leave them out.
std::string ArchiveTouch(const std::string& date_type) {
  return "CREATE PROCEDURE pt_orders\n@dkey\tBigInt,\n@t\tDateTime,\n@d\t" + date_type +
         ",\n@dt\tDateTime,\n@author\tBigInt,\n@impersonate BigInt = NULL,\n@label VarChar(200) = NULL,\n@date "
         "DateTime = NULL,\n@numkey BigInt = NULL,\n@optionA Bit = NULL,\n@optionB Bit = NULL\nAS\nDECLARE @err "
         "Integer\nINSERT INTO dbo.rt_orders (__histdt__, pdk, chdt, chtm, xc_del, xc_auth, fdk1, note, secret, flag, "
         "born, plain) \nSELECT TOP 1 @dt, pdk, @d, @t, xc_del, xc_auth, fdk1, note, secret, flag, born, plain\nFROM "
         "dbo.rt_orders\nWHERE pdk = @dkey\nORDER BY __histid__ DESC\nSET @err = @@ERROR\nIF @err <> 0 RETURN "
         "@err\nINSERT INTO dbo.ht_orders (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, "
         "numkey) VALUES (@dkey, @author, @impersonate, @dt, @label, @date, @optionA, @optionB, @numkey)\nSET @err = "
         "@@ERROR\nIF @err <> 0 RETURN @err\nRETURN 0";
}

TEST(DocumentProcedureTexts, HistoryAndTouchProceduresOnSqlServer) {
  struct Case {
    const char* name;
    bool small_date_time;
    std::string date_type;
  };
  const Case cases[] = {{"DateTime", false, "DateTime"}, {"usesmalldatetime", true, "SmallDateTime"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    // The flag has to be set before generation, which reads it while composing the text; the model
    // built for each pass keeps one setting from leaking into the other.
    model.test.settings().SetFlag(flag::usesmalldatetime, c.small_date_time);
    const Generated generated = GenerateEmpty(model, kDialectSqlServer);
    ASSERT_TRUE(generated.ok);
    EXPECT_TRUE(generated.changed);
    EXPECT_THAT(model.test.log().entries, IsEmpty());
    DocumentSchemaLists& orders = DocumentListsOf(*model.orders);
    EXPECT_EQ(Created(orders.archive_procedures, "ph_orders"), kOrdersHistory);
    EXPECT_EQ(Created(orders.main_procedures, "pt_orders"), MainTouch(c.date_type));
    EXPECT_EQ(Created(orders.archive_procedures, "pt_orders"), ArchiveTouch(c.date_type));
  }
}

TEST(DocumentProcedureTexts, TouchWithoutStampsAndTypesOutsideRoleOne) {
  DocumentModel model;
  ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
  // No change-date or change-time field: the main form only answers 0.
  EXPECT_EQ(Created(DocumentListsOf(*model.customers).main_procedures, "pt_customers"),
            "CREATE PROCEDURE pt_customers\n@dkey\tBigInt,\n@t\tDateTime,\n@d\tDateTime\nAS\nRETURN 0");
  // The archive form still copies the row when there are no change stamps. Only __histdt__ takes a
  // new value then, and @t and @d are accepted but appear nowhere in the body, so the parameter
  // list is the same for each type.
  EXPECT_EQ(
      Created(DocumentListsOf(*model.customers).archive_procedures, "pt_customers"),
      "CREATE PROCEDURE pt_customers\n@dkey\tBigInt,\n@t\tDateTime,\n@d\tDateTime,\n@dt\tDateTime,\n@author\tBigInt,"
      "\n@impersonate BigInt = NULL,\n@label VarChar(200) = NULL,\n@date DateTime = NULL,\n@numkey BigInt = "
      "NULL,\n@optionA Bit = NULL,\n@optionB Bit = NULL\nAS\nDECLARE @err Integer\nINSERT INTO dbo.rt_customers "
      "(__histdt__, pdk, name) \nSELECT TOP 1 @dt, pdk, name\nFROM dbo.rt_customers\nWHERE pdk = @dkey\nORDER BY "
      "__histid__ DESC\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_customers (dkey, userid, "
      "impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@dkey, @author, @impersonate, @dt, "
      "@label, @date, @optionA, @optionB, @numkey)\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nRETURN 0");
  // notes is not in role 1's current definition: no pt_, but its history
  // table and ph_; nothing refers to it, nothing is erased, it is not
  // removable.
  DocumentSchemaLists& notes = DocumentListsOf(*model.notes);
  // The matchers compare the whole list, so this also proves that no other procedure was queued
  // for notes, neither a touch nor a deletion, erasure or reference listing.
  EXPECT_THAT(TextsOf(notes.main_procedures), ElementsAre("CREATE PROCEDURE pa_notes\n@pdk\tBigInt\nAS\nSELECT "
                                                          "xc_del\nFROM dbo.rt_notes\nWHERE pdk = @pdk"));
  EXPECT_THAT(TextsOf(notes.archive_procedures),
              ElementsAre("CREATE PROCEDURE ph_notes\n@dkey\tBigInt\nAS\nSELECT __histid__, userid, __histdt__, "
                          "version, label, date, optiona, optionb, numkey, impersonate FROM dbo.ht_notes WHERE dkey = "
                          "@dkey ORDER BY __histdt__ DESC"));
  EXPECT_EQ(notes.history_table.Size(), 1u);
  EXPECT_EQ(model.notes->type_flags & (kTypeHasEraseProcedure | kTypeHasReferenceProcedure), 0);
}

TEST(DocumentProcedureTexts, EraseProceduresOfARootANestedAndAnAttachedNode) {
  DocumentModel model;
  ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
  DocumentSchemaLists& orders = DocumentListsOf(*model.orders);
  // The three updates show the three ways to a row: the root by its own key, a nested array by
  // tdk, and the attached customer through the foreign key in the root row. Fields of one node
  // share one statement, and NOT NULL columns get a neutral value in place of NULL.
  const std::string erase =
      "CREATE PROCEDURE pe_orders\n@pdk\tBigInt\nAS\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_orders SET note = NULL, secret = NULL, flag = 0, born = '1900-01-01' WHERE pdk = "
      "@pdk\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET qty = NULL WHERE tdk = @pdk\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_customers SET name = NULL WHERE pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS a "
      "WHERE a.pdk = @pdk)\n"
      "RETURN @@ERROR";
  EXPECT_EQ(Created(orders.main_procedures, "pe_orders"), erase);
  EXPECT_EQ(Created(orders.archive_procedures, "pe_orders"), erase);
  // One set per node with erasable fields; the hashed columns after the key.
  EXPECT_EQ(Created(orders.archive_procedures, "pa_orders"),
            "CREATE PROCEDURE pa_orders\n@pdk\tBigInt\nAS\n"
            "SELECT 20, __histid__, pdk, secret FROM dbo.rt_orders WHERE pdk = @pdk\n"
            "SELECT 21, __histid__, psk FROM dbo.rt_orders_items WHERE tdk = @pdk\n"
            "SELECT 10, __histid__, pdk, name FROM dbo.rt_customers WHERE pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS "
            "a WHERE a.pdk = @pdk)\n");
  // pa_orders exists in both databases under one name but with different work: the main one
  // returns the deleted flag, the archive one lists the rows and hashed values that erasing
  // concerns.
  EXPECT_EQ(Created(orders.main_procedures, "pa_orders"),
            "CREATE PROCEDURE pa_orders\n@pdk\tBigInt\nAS\nSELECT xc_del\nFROM dbo.rt_orders\nWHERE pdk = @pdk");
  EXPECT_NE(model.orders->type_flags & kTypeHasEraseProcedure, 0);
  // The flag describes a node's own fields. Items carries it for qty, while parts below it has
  // nothing to erase and stays without it. The casts give the list one common element type.
  for (NodeDefinition* node :
       {static_cast<NodeDefinition*>(model.orders_root), static_cast<NodeDefinition*>(model.items),
        static_cast<NodeDefinition*>(model.attached)}) {
    EXPECT_NE(node->node_flags & kNodeHasErasableFields, 0) << node->id;
  }
  for (NodeDefinition* node : {static_cast<NodeDefinition*>(model.parts), static_cast<NodeDefinition*>(model.add_on)}) {
    EXPECT_EQ(node->node_flags & kNodeHasErasableFields, 0) << node->id;
  }
  // The descriptor of the listing has one set per erasable node.
  const RoutineDescriptor listing = ErasedValuesRoutine(u"orders", ErasedValueSets(*model.orders));
  // The three sets are those of nodes 20, 21 and 10. The attached node is listed under the id of
  // its target, the root of customers, and not under its own id 24. Items contributes only keys,
  // since qty is erased without a hash.
  EXPECT_EQ(listing.result_sets.size(), 3u);
  EXPECT_EQ(listing.SqlServerCallText(), u"{call pa_orders(?)}");
}

// Which clearing statements the deletion procedures of customers carry in
// each removable mode; the deletions are the same in all.
TEST(DocumentProcedureTexts, DeletionOfAReferredTypeInEachRemovableMode) {
  const std::string head = "CREATE PROCEDURE pd_customers\n@pdk\tBigInt\nAS\n";
  // References to the root are cleared directly, while fsk1 has to look up the addresses of the
  // customer first. That is why the clearing statements precede the deletions: once the address
  // rows are gone, the inner SELECT finds nothing and fsk1 would keep dead keys.
  const std::string clears =
      "IF @@ERROR = 0 UPDATE dbo.rt_orders SET fdk1 = NULL WHERE fdk1 = @pdk\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET fdk2 = NULL WHERE fdk2 = @pdk\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET fsk1 = NULL WHERE fsk1 IN (SELECT psk FROM "
      "dbo.rt_customers_addr WHERE tdk = @pdk)\n";
  // Nested rows go before the root row they belong to.
  const std::string deletions =
      "IF @@ERROR = 0 DELETE FROM dbo.rt_customers_addr WHERE tdk = @pdk\n"
      "IF @@ERROR = 0 DELETE FROM dbo.rt_customers WHERE pdk = @pdk\n";
  const std::string archive_tail = "IF @@ERROR = 0 DELETE FROM dbo.ht_customers WHERE dkey = @pdk\nRETURN @@ERROR";
  struct Case {
    uint8_t mode;
    bool main_clears;
    bool archive_clears;
  };
  // Mode 1 clears no references in either database, mode 2 only in the archive, and mode 3 in
  // both. The deletions and the archive's removal of ht_ rows do not depend on the mode.
  for (const Case& c : {Case{1, false, false}, Case{2, false, true}, Case{3, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    DocumentModel model;
    test_support::SetRemovalMode(*model.customers, c.mode);
    ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
    DocumentSchemaLists& lists = DocumentListsOf(*model.customers);
    std::string main = head;
    main.append(c.main_clears ? clears : "").append(deletions).append("RETURN @@ERROR");
    std::string archive = head;
    archive.append(c.archive_clears ? clears : "").append(deletions).append(archive_tail);
    EXPECT_EQ(Created(lists.main_procedures, "pd_customers"), main);
    EXPECT_EQ(Created(lists.archive_procedures, "pd_customers"), archive);
  }
  DocumentModel model;
  // With mode 0 the type cannot be removed, so no deletion procedure is created at all and the
  // search returns an empty text.
  test_support::SetRemovalMode(*model.customers, 0);
  ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
  EXPECT_EQ(Created(DocumentListsOf(*model.customers).main_procedures, "pd_customers"), "");
  EXPECT_EQ(Created(DocumentListsOf(*model.customers).archive_procedures, "pd_customers"), "");
}

TEST(DocumentProcedureTexts, DeletionOrderIsDeepestFirstWithTheAddOnArrayFirstOfAll) {
  DocumentModel model;
  test_support::SetRemovalMode(*model.orders, 1);
  ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
  // The parts at depth 2 precede the items that contain them, and the root comes last. The add-on
  // array is only at depth 1 but still leads. Each nested array is reached by tdk, which holds the
  // document key, so no join through the parent is needed.
  EXPECT_EQ(Created(DocumentListsOf(*model.orders).main_procedures, "pd_orders"),
            "CREATE PROCEDURE pd_orders\n@pdk\tBigInt\nAS\n"
            "IF @@ERROR = 0 DELETE FROM dbo.rt_orders_xc_add WHERE tdk = @pdk\n"
            "IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items_parts WHERE tdk = @pdk\n"
            "IF @@ERROR = 0 DELETE FROM dbo.rt_orders_items WHERE tdk = @pdk\n"
            "IF @@ERROR = 0 DELETE FROM dbo.rt_orders WHERE pdk = @pdk\n"
            "RETURN @@ERROR");
}

// The same texts whether each type indexes the foreign keys itself or the
// check shares one index among all types.
TEST(DocumentProcedureTexts, ReferencesFromRootsAndNestedArrays) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one index for the check" : "an index per type");
    DocumentModel model;
    // The index is built from the types of this very model, so it has to be made anew with each
    // model and stay alive during generation.
    const DocumentReferenceIndex index(model.test.context().document_types());
    ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer, shared ? &index : nullptr).ok);
    // For a hit in a root array dkey and pkey are the same key; for a nested row dkey is the
    // document and pkey the row itself. Keys that point at the customer's root come before those
    // that point at its addresses, so fdk2 precedes fsk1 although its id is the higher one, 145
    // against 144.
    const std::string references =
        "CREATE PROCEDURE pf_customers\n@pdk\tBigInt\nAS\n"
        "SELECT 'orders' AS document, 'rt_orders' AS array, 'fdk1' AS keyname, r.pdk AS dkey, r.pdk AS pkey FROM "
        "dbo.rt_orders AS r WHERE r.fdk1 = @pdk\nUNION\n"
        "SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fdk2' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM "
        "dbo.rt_orders_items AS r WHERE r.fdk2 = @pdk\nUNION\n"
        "SELECT 'orders' AS document, 'rt_orders_items' AS array, 'fsk1' AS keyname, r.tdk AS dkey, r.psk AS pkey FROM "
        "dbo.rt_orders_items AS r\nJOIN dbo.rt_customers_addr AS a\nON r.fsk1 = a.psk\nWHERE a.tdk = @pdk";
    EXPECT_EQ(Created(DocumentListsOf(*model.customers).main_procedures, "pf_customers"), references);
    EXPECT_EQ(Created(DocumentListsOf(*model.customers).archive_procedures, "pf_customers"), references);
    EXPECT_NE(model.customers->type_flags & kTypeHasReferenceProcedure, 0);
    // Nothing refers to orders.
    EXPECT_EQ(Created(DocumentListsOf(*model.orders).main_procedures, "pf_orders"), "");
    // The flag matches the procedure: a type nobody refers to has neither.
    EXPECT_EQ(model.orders->type_flags & kTypeHasReferenceProcedure, 0);
  }
}

TEST(DocumentProcedureTexts, TheUsersTypeListsAuthorsSystemTablesAndHistoryRows) {
  DocumentModel model;
  ASSERT_TRUE(GenerateEmpty(model, kDialectSqlServer).ok);
  DocumentSchemaLists& users = DocumentListsOf(*model.users);
  // Author columns are found by their author flags and not as foreign keys, since they have no
  // join target. The texts are compared exactly, including the two spaces before the key column.
  const std::string authors =
      "SELECT 'orders' AS document, 'rt_orders' AS array, 'xc_auth' AS keyname,  pdk AS dkey, pdk AS pkey FROM "
      "dbo.rt_orders WHERE xc_auth = @pdk\nUNION\n"
      "SELECT 'orders' AS document, 'rt_orders_items' AS array, 'xc_lauth' AS keyname,  tdk AS dkey, psk AS pkey "
      "FROM dbo.rt_orders_items WHERE xc_lauth = @pdk";
  const std::string head = "CREATE PROCEDURE pf_users\n@pdk\tBigInt\nAS\n";
  // The system tables are searched in the main database only. Their rows belong to no document, so
  // dkey is 0, and for drafts, tblfiles and tblregister pkey is 0 as well. Messages appears twice
  // because a user can be the sender or the recipient.
  EXPECT_EQ(Created(users.main_procedures, "pf_users"),
            head + authors +
                "\nUNION\nSELECT 'Setting' AS document, 'settings' AS array, 'userid' AS keyname, 0 AS dkey, id AS "
                "pkey FROM dbo.settings WHERE userid = @pdk"
                "\nUNION\nSELECT 'Draft' AS document, 'drafts' AS array, 'userid' AS keyname, 0 AS dkey, 0 AS pkey "
                "FROM dbo.drafts WHERE userid = @pdk"
                "\nUNION\nSELECT 'GeneralLock' AS document, 'tbllocks' AS array, 'userid' AS keyname, 0 AS dkey, id "
                "AS pkey FROM dbo.tbllocks WHERE userid = @pdk"
                "\nUNION\nSELECT 'QueryLogon' AS document, 'tbllogons' AS array, 'uid' AS keyname, 0 AS dkey, lid AS "
                "pkey FROM dbo.tbllogons WHERE uid = @pdk"
                "\nUNION\nSELECT 'TempFile' AS document, 'tblfiles' AS array, 'uid' AS keyname, 0 AS dkey, 0 AS pkey "
                "FROM dbo.tblfiles WHERE uid = @pdk"
                "\nUNION\nSELECT 'CronJob' AS document, 'tbljobs' AS array, 'uid' AS keyname, 0 AS dkey, id AS pkey "
                "FROM dbo.tbljobs WHERE uid = @pdk"
                "\nUNION\nSELECT 'Message' AS document, 'messages' AS array, 'sender' AS keyname, 0 AS dkey, id AS "
                "pkey FROM dbo.messages WHERE sender = @pdk"
                "\nUNION\nSELECT 'Message' AS document, 'messages' AS array, 'recipient' AS keyname, 0 AS dkey, id AS "
                "pkey FROM dbo.messages WHERE recipient = @pdk"
                "\nUNION\nSELECT 'Register' AS document, 'tblregister' AS array, 'uid' AS keyname, 0 AS dkey, 0 AS "
                "pkey FROM dbo.tblregister WHERE uid = @pdk");
  std::string history;
  // Each pair is the type name and the stem used in table names: x_users becomes ht_users. The
  // order is that of the registry, and notes takes part although it is outside role 1's current
  // definition, because it has a history table too.
  for (const char* type : {"x_users|users", "customers|customers", "orders|orders", "notes|notes"}) {
    const std::string pair(type);
    const std::string name = pair.substr(0, pair.find('|'));
    const std::string stem = pair.substr(pair.find('|') + 1);
    history.append("\nUNION\nSELECT '")
        .append(name)
        .append("' AS document, 'ht_")
        .append(stem)
        .append("' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_")
        .append(stem)
        .append(" WHERE userid = @pdk");
  }
  EXPECT_EQ(Created(users.archive_procedures, "pf_users"), head + authors + history);

  // Removable "true": the main pd_ also clears the system tables.
  const std::string author_clears =
      "IF @@ERROR = 0 UPDATE dbo.rt_orders SET xc_auth = 0 WHERE xc_auth = @pdk\n"
      "IF @@ERROR = 0 UPDATE dbo.rt_orders_items SET xc_lauth = 0 WHERE xc_lauth = @pdk\n";
  std::string system_clears;
  // The same nine columns in the same order as in the listing above, so what pf_users reports in
  // the main database is what pd_users clears. User columns are set to 0, whereas ordinary foreign
  // keys are set to NULL.
  for (const char* pair : {"settings.userid", "drafts.userid", "tbllocks.userid", "tbllogons.uid", "tblfiles.uid",
                           "tbljobs.uid", "messages.sender", "messages.recipient", "tblregister.uid"}) {
    const std::string text(pair);
    const std::string table = text.substr(0, text.find('.'));
    const std::string column = text.substr(text.find('.') + 1);
    system_clears.append("IF @@ERROR = 0 UPDATE dbo.")
        .append(table)
        .append(" SET ")
        .append(column)
        .append(" = 0 WHERE ")
        .append(column)
        .append(" = @pdk\n");
  }
  const std::string delete_head = "CREATE PROCEDURE pd_users\n@pdk\tBigInt\nAS\n";
  const std::string deletion = "IF @@ERROR = 0 DELETE FROM dbo.rt_users WHERE pdk = @pdk\n";
  EXPECT_EQ(Created(users.main_procedures, "pd_users"),
            delete_head + author_clears + system_clears + deletion + "RETURN @@ERROR");
  std::string history_clears;
  // In a history table userid is the author of a change and dkey the changed document. Deleting a
  // user therefore resets the authorship in all four tables to 0 but removes rows only from
  // ht_users, those of the user's own document.
  for (const char* stem : {"users", "customers", "orders", "notes"}) {
    history_clears += std::string("IF @@ERROR = 0 UPDATE dbo.ht_") + stem + " SET userid = 0 WHERE userid = @pdk\n";
  }
  // The order is references first, then the user's row, then its history. The system tables are
  // absent here, as the history tables are absent from the main form.
  EXPECT_EQ(Created(users.archive_procedures, "pd_users"),
            delete_head + author_clears + history_clears + deletion +
                "IF @@ERROR = 0 DELETE FROM dbo.ht_users WHERE dkey = @pdk\nRETURN @@ERROR");
  EXPECT_NE(model.users->type_flags & kTypeHasReferenceProcedure, 0);
}

TEST(DocumentProcedureTexts, HistoryTableInBothDialects) {
  struct Case {
    uint8_t dialect;
    bool memory_optimized;
    std::string table;
    std::vector<std::string> keys;
  };
  // The two cases hold the same eleven columns in the types of each dialect. The version default
  // doubles the apostrophe of the folder version 2.1'b. The memory-optimized flag is on in the
  // PostgreSQL case, and the expected texts show no trace of it.
  const Case cases[] = {
      {kDialectSqlServer,
       false,
       "CREATE TABLE ht_orders (__histid__ BigInt IDENTITY NOT NULL, dkey BigInt NOT NULL, userid BigInt NOT NULL, "
       "__histdt__ DateTime NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label VarChar(200) NULL, date "
       "DateTime NULL, optiona Bit NULL, optionb Bit NULL, numkey BigInt NULL, impersonate BigInt NULL)",
       {"ALTER TABLE ht_orders ADD CONSTRAINT pk_ht_orders PRIMARY KEY NONCLUSTERED(__histid__)"}},
      {kDialectPostgreSql,
       true,
       "CREATE TABLE ht_orders (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, dkey BigInt NOT NULL, "
       "userid BigInt NOT NULL, __histdt__ TimeStamp NOT NULL, version VarChar(32) NOT NULL DEFAULT '2.1''b', label "
       "VarChar(200) NULL, date TimeStamp NULL, optiona Boolean NULL, optionb Boolean NULL, numkey BigInt NULL, "
       "impersonate BigInt NULL)",
       {"ALTER TABLE ht_orders ADD CONSTRAINT pk_ht_orders PRIMARY KEY (__histid__)",
        "ALTER TABLE ht_orders SET WITHOUT CLUSTER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dialect));
    DocumentModel model;
    model.test.settings().SetFlag(flag::memory_optimized_ready, c.memory_optimized);
    ASSERT_TRUE(GenerateEmpty(model, c.dialect).ok);
    DocumentSchemaLists& lists = DocumentListsOf(*model.orders);
    EXPECT_THAT(TextsOf(lists.history_table), ElementsAre(c.table));
    // The key statements are compared in order: SQL Server needs one, with the key declared
    // nonclustered, while PostgreSQL adds the key and then removes any clustering mark from the
    // table.
    EXPECT_EQ(TextsOf(lists.history_keys), c.keys);
    EXPECT_EQ(lists.history_indexes.Size(), 4u);
    // Of the four indexes only one property is fixed here, that some index runs by dkey in
    // descending order; their full texts are left to the golden files.
    EXPECT_THAT(TextsOf(lists.history_indexes), ::testing::Contains(HasSubstr("dkey DESC")));
  }
}

TEST(DocumentProcedureTexts, GoldenTextsOfBothDialects) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    const std::string directory = dialect == kDialectPostgreSql ? "postgresql/" : "sqlserver/";
    // A new model for each dialect, so neither flags nor lists from the first generation can
    // influence the second.
    DocumentModel model;
    ASSERT_TRUE(GenerateEmpty(model, dialect).ok);
    for (DocumentType* type : model.test.context().document_types()) {
      // The file is named by the stem and not by the type name, so x_users is kept in users.sql.
      ExpectGolden(directory + NSquemot::ToUtf8(DocumentStem(*type)) + ".sql", AllTexts(*type));
    }
  }
}

TEST(DocumentProcedureTexts, StemsTooLongForADialectAreRefusedBeforeAnythingIsQueued) {
  struct Case {
    const char* name;
    uint8_t dialect;
    std::size_t stem_length;
  };
  // PostgreSQL cuts identifiers after 63 bytes. A stem of 61 characters fits by itself, but with
  // the prefix ht_ it takes 64, so it is the derived name that counts and not the stem alone.
  const Case cases[] = {
      {"SQL Server, 122 characters", kDialectSqlServer, 122},
      {"PostgreSQL, ht_ of 64 bytes", kDialectPostgreSql, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestContext test;
    const std::u16string stem(c.stem_length, u's');
    test_support::ModelBuilder builder(test, u"long");
    ArrayDefinition& root = builder.Root(1, u"rt_" + stem);
    // Borrows the static helpers of the model without building it, so this one long-named type is
    // the only one in the context.
    DocumentModel::Key(builder, root, 100, u"pdk");
    DocumentType& type = DocumentModel::Finish(builder, 3, true);
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(ExistingSchemaFill{}.Fill(main, c.dialect));
    ASSERT_TRUE(ExistingSchemaFill{}.Fill(archive, c.dialect));
    bool changed = false;
    EXPECT_FALSE(type.GenerateDocumentProcedures(test.log(), main, archive, changed));
    EXPECT_FALSE(changed);
    // Exactly one message, with the derived history name as its detail, although two databases are
    // involved.
    EXPECT_THAT(test.log().entries, ElementsAre(Entry{1000981, "ht_" + std::string(c.stem_length, 's')}));
    EXPECT_TRUE(type.settings->schema_lists.Empty());
    // The root array has phase lists of its own, so both places are checked: a refused type must
    // not leave half of its statements behind.
    EXPECT_TRUE(root.settings->schema_lists.Empty());
  }
}

// A stored procedure the type no longer needs is dropped from each database
// that holds it; one it still needs with the same text stays untouched.
TEST(DocumentProcedureTexts, StaleProceduresAreDroppedWhereTheyExist) {
  struct Case {
    const char* name;
    void (*change)(DocumentModel& model);
    std::vector<std::string> main_drops;
    std::vector<std::string> archive_drops;
  };
  // The main database keeps pa_customers in the last case, because there it returns the deleted
  // flag, which does not depend on erasable fields. In the archive the same name lists erased
  // values and goes together with the erase procedure.
  const Case cases[] = {
      {"removable mode 0",
       [](DocumentModel& model) { test_support::SetRemovalMode(*model.customers, 0); },
       {"DROP PROCEDURE pd_customers"},
       {"DROP PROCEDURE pd_customers"}},
      {"no reference left",
       [](DocumentModel& model) {
         // Whether customers needs pf_customers is decided by fields of another type. Clearing the
         // role flags in both arrays removes fdk1, fsk1 and fdk2 as references while the columns
         // themselves remain.
         for (ArrayDefinition* array : {model.orders_root, model.items}) {
           for (auto& [id, field] : array->fields) {
             if (field->IsForeignKey()) static_cast<DataFieldDefinition&>(*field).role_flags = 0;
           }
         }
       },
       {"DROP PROCEDURE pf_customers"},
       {"DROP PROCEDURE pf_customers"}},
      {"no erasable field left",
       [](DocumentModel& model) { test_support::SetEraseMode(*model.customer_name, erase_mode::kNone); },
       {"DROP PROCEDURE pe_customers"},
       {"DROP PROCEDURE pe_customers", "DROP PROCEDURE pa_customers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier pass installed: every procedure of customers in both
    // databases.
    DocumentModel earlier;
    ASSERT_TRUE(GenerateEmpty(earlier, kDialectSqlServer).ok);
    ExistingSchemaFill main_fill;
    ExistingSchemaFill archive_fill;
    for (auto [list, fill] : {std::pair{&DocumentListsOf(*earlier.customers).main_procedures, &main_fill},
                              std::pair{&DocumentListsOf(*earlier.customers).archive_procedures, &archive_fill}}) {
      for (const std::u16string& text : *list) {
        // "CREATE PROCEDURE " is 17 characters long, and the name runs from there to the first
        // line break. For pd_customers the break is at 29, which gives 29 - 17 = 12 characters.
        // This holds for the SQL Server form only.
        const std::u16string name = text.substr(17, text.find(u'\n') - 17);
        // The stored text is exactly the generated one, so a procedure the change does not affect
        // compares as equal and is not queued again.
        fill->AddProcedure(name, text);
      }
    }
    DocumentModel model;
    c.change(model);
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(main_fill.Fill(main, kDialectSqlServer));
    ASSERT_TRUE(archive_fill.Fill(archive, kDialectSqlServer));
    bool changed = false;
    // Only customers is generated, but the other types must be registered, since its references
    // are collected from them.
    ASSERT_TRUE(model.customers->GenerateDocumentProcedures(model.test.log(), main, archive, changed));
    EXPECT_TRUE(changed);
    // The lists may hold more than drops. Without references, for example, the archive's
    // pd_customers loses its clearing statements and gets a new text. Keeping just the DROP texts
    // and comparing them whole shows that nothing else is dropped.
    auto drops = [](const SqlStatementList& list) {
      DocumentTexts texts;
      for (const std::string& text : TextsOf(list)) {
        if (text.rfind("DROP", 0) == 0) texts.push_back(text);
      }
      return texts;
    };
    EXPECT_EQ(drops(DocumentListsOf(*model.customers).main_procedures), c.main_drops);
    EXPECT_EQ(drops(DocumentListsOf(*model.customers).archive_procedures), c.archive_drops);
  }
}

TEST(DocumentProcedureTexts, DescriptorsCarryTheCallFormsOfBothDialects) {
  struct Case {
    RoutineDescriptor routine;
    std::u16string sql_server;
    std::u16string postgres;
  };
  // Routines that answer with a status use the return value on SQL Server and one extra marker on
  // PostgreSQL, so pd_orders with one parameter has two markers there and the archive touch twelve
  // instead of eleven. Routines that return rows are called plainly on SQL Server and selected
  // from as functions on PostgreSQL.
  const Case cases[] = {
      {DeleteDocumentRoutine(u"orders"), u"{? = call pd_orders(?)}", u"CALL pd_orders(?,?)"},
      {EraseDocumentRoutine(u"orders"), u"{? = call pe_orders(?)}", u"CALL pe_orders(?,?)"},
      {DeletedFlagRoutine(u"orders"), u"{call pa_orders(?)}", u"SELECT * FROM pa_orders(?)"},
      {ReferencesRoutine(u"orders"), u"{call pf_orders(?)}", u"SELECT * FROM pf_orders(?)"},
      {HistoryListRoutine(u"orders"), u"{call ph_orders(?)}", u"SELECT * FROM ph_orders(?)"},
      {TouchRoutine(u"orders"), u"{? = call pt_orders(?,?,?)}", u"CALL pt_orders(?,?,?,?)"},
      // Eleven parameters, eleven markers.
      {ArchiveTouchRoutine(u"orders"), u"{? = call pt_orders(?,?,?,?,?,?,?,?,?,?,?)}",
       u"CALL pt_orders(?,?,?,?,?,?,?,?,?,?,?,?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.routine.name));
    EXPECT_TRUE(c.routine.IsValid());
    EXPECT_EQ(c.routine.SqlServerCallText(), c.sql_server);
    EXPECT_EQ(c.routine.PostgresCallText(), c.postgres);
  }
  // The result columns carry the same names and order as the aliases in the pf_ texts. The name
  // array is quoted because it is a reserved word in PostgreSQL.
  EXPECT_EQ(ReferencesRoutine(u"orders").PostgresResultText(),
            u"TABLE(document text, \"array\" text, keyname text, dkey bigint, pkey bigint)");
}

TEST(DocumentProcedureTexts, ThePhaseListsEmptyAfterACheck) {
  DocumentModel model;
  ASSERT_TRUE(GenerateEmpty(model, kDialectPostgreSql).ok);
  DocumentSchemaLists& lists = DocumentListsOf(*model.orders);
  // Checked before clearing, since an empty list at the end would prove nothing if generation had
  // queued no text. The reference stays valid because ClearLists empties the lists in place.
  EXPECT_FALSE(lists.Empty());
  model.orders->settings->ClearLists();
  EXPECT_TRUE(lists.Empty());
}

}  // namespace
}  // namespace vantorel
