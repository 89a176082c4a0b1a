// The generation of an array's main and archive tables against snapshots
// filled in code: new tables, stored tables missing their keys, refused
// names, legacy columns, the time fix, type-change warnings, meta nodes,
// the users area's placeholder columns and a missing procedure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_model.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/arrays/array_upkeep_texts.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/arrays/view_rebuilds.h"
#include "definitions/definition_references.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ArrayModel;
using test_support::PgColumn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Entry = test_support::DefinitionLog::Entry;

// Checks the statements that GenerateSchema queues for an array's main and archive tables. A test
// builds an ArrayModel, describes the stored tables in two ExistingSchemaFill objects, turns them
// into snapshots with FillBoth and generates. It then reads the result from three places: the
// lists in the node's settings, the changed flag and the definition log. No statement is executed,
// so the tests fix texts, their order within a list and the list they land in. An empty snapshot
// stands for a database without tables.
std::vector<std::string> SchemaTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

// Main and archive are separate databases that both use the name rt_orders, so one snapshot could
// not tell their tables apart.
struct Snapshots {
  ExistingSchema main;
  ExistingSchema archive;
};

// Returns void because the ASSERT macros of gtest need it. Passing {} for a fill gives a snapshot
// without tables, which makes the generator create them.
void FillBoth(Snapshots& snapshots, const ExistingSchemaFill& main, const ExistingSchemaFill& archive,
              uint8_t dialect) {
  ASSERT_TRUE(main.Fill(snapshots.main, dialect));
  ASSERT_TRUE(archive.Fill(snapshots.archive, dialect));
}

// The stored tables of the model as the generator creates them, without the
// given columns.
void AddStoredRoot(ExistingSchemaFill& fill, bool archive, const std::vector<std::u16string>& without = {}) {
  // Drops the columns named in without before they reach the fill. Tests use this to leave a
  // column out or to add it again with another type or default.
  const auto add = [&](const StoredColumn& column) {
    for (const std::u16string& name : without) {
      if (column.column == name) return;
    }
    fill.AddColumn(column);
  };
  fill.AddTable(u"rt_orders");
  // The history columns exist in the archive alone and stand before the model's own, as in the
  // generated CREATE TABLE.
  if (archive) {
    add(PgColumn(u"rt_orders", u"__histid__", u"bigint"));
    add(PgColumn(u"rt_orders", u"__histdt__", u"timestamp without time zone"));
  }
  add(PgColumn(u"rt_orders", u"pdk", u"bigint"));
  // Length 40 and nullable match the model's title. A difference here would queue an ALTER in
  // tests that expect none.
  add(PgColumn(u"rt_orders", u"title", u"character varying", 40, true));
  add(PgColumn(u"rt_orders", u"due", u"timestamp without time zone", std::nullopt, true));
}

// The lists live in the node's settings, so the reference shows what the last GenerateSchema left
// there.
NodeSchemaLists& ListsOf(NodeDefinition& node) { return node.settings->schema_lists; }

TEST(ArraySchema, NewTablesOfARootAndANestedArrayOnPostgres) {
  ArrayModel model;
  Snapshots snapshots;
  FillBoth(snapshots, {}, {}, kDialectPostgreSql);
  bool changed = false;
  // Both calls share one changed flag and one pair of snapshots. The nested array's foreign keys
  // name rt_orders, although that table is itself still only queued.
  ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
  ASSERT_TRUE(model.items->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(model.test.log().entries.empty());

  const NodeSchemaLists& root = ListsOf(*model.root);
  // A root array has neither __deleted__ nor __order__.
  EXPECT_THAT(SchemaTexts(root.main_table),
              ElementsAre("CREATE TABLE rt_orders (pdk BigInt NOT NULL, title VarChar(40) NULL, due TimeStamp NULL)"));
  EXPECT_THAT(SchemaTexts(root.archive_table),
              ElementsAre("CREATE TABLE rt_orders (__histid__ BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, "
                          "__histdt__ TimeStamp NOT NULL, pdk BigInt NOT NULL, title VarChar(40) NULL, due "
                          "TimeStamp NULL)"));
  // The main table's primary key goes into main_late_constraints and not into main_keys, the list
  // that takes the nested array's foreign keys.
  EXPECT_THAT(SchemaTexts(root.main_late_constraints),
              ElementsAre("ALTER TABLE rt_orders ADD CONSTRAINT pk_rt_orders_pdk PRIMARY KEY (pdk)"));
  // The archive keeps several states of one order, so pdk may repeat there. The key is therefore
  // __histid__, and pdk gets an ordinary index below.
  EXPECT_THAT(SchemaTexts(root.archive_keys),
              ElementsAre("ALTER TABLE rt_orders ADD CONSTRAINT pk_rt_orders PRIMARY KEY (__histid__)",
                          "ALTER TABLE rt_orders SET WITHOUT CLUSTER"));
  // An index name is i_, the table, an underscore and the column. With __histid__ this gives three
  // underscores in a row: i_rt_orders___histid__.
  EXPECT_THAT(SchemaTexts(root.archive_indexes),
              ElementsAre("CREATE INDEX i_rt_orders___histid__ ON rt_orders(__histid__ DESC)",
                          "CREATE INDEX i_rt_orders___histdt__ ON rt_orders(__histdt__)",
                          "CREATE INDEX i_rt_orders_pdk ON rt_orders(pdk)"));
  EXPECT_TRUE(root.main_column_changes.Empty());

  const NodeSchemaLists& items = ListsOf(*model.items);
  // A nested table starts with __deleted__ and __order__, which the root lacks. The length 10 and
  // scale 2 of qty become Numeric(10, 2).
  EXPECT_THAT(SchemaTexts(items.main_table),
              ElementsAre("CREATE TABLE rt_orders_items (__deleted__ Boolean NOT NULL DEFAULT false, __order__ "
                          "BigInt NULL, psk BigInt NOT NULL, tdk BigInt NOT NULL, tak BigInt NOT NULL, qty "
                          "Numeric(10, 2) NULL)"));
  // Here the owner is the root itself, so tdk and tak both refer to rt_orders(pdk). DEFERRABLE
  // lets a transaction postpone the check to its end.
  EXPECT_THAT(SchemaTexts(items.main_keys),
              ElementsAre("ALTER TABLE rt_orders_items ADD CONSTRAINT nk_rt_orders_items_tdk FOREIGN KEY (tdk) "
                          "REFERENCES rt_orders(pdk) DEFERRABLE",
                          "ALTER TABLE rt_orders_items ADD CONSTRAINT nk_rt_orders_items_tak FOREIGN KEY (tak) "
                          "REFERENCES rt_orders(pdk) DEFERRABLE"));
  EXPECT_THAT(SchemaTexts(items.main_indexes),
              ElementsAre("CREATE INDEX i_rt_orders_items___deleted__ ON rt_orders_items(__deleted__)",
                          "CREATE INDEX i_rt_orders_items___order__ ON rt_orders_items(__order__)",
                          "CREATE INDEX i_rt_orders_items_psk_order ON rt_orders_items(psk, __order__)",
                          "CREATE INDEX i_rt_orders_items_tdk ON rt_orders_items(tdk)",
                          "CREATE INDEX i_rt_orders_items_tak ON rt_orders_items(tak)"));

  // Called on the root, this empties the nested array's lists as well.
  model.root->ClearRoleSettingsTree();
  EXPECT_TRUE(ListsOf(*model.root).Empty());
  EXPECT_TRUE(ListsOf(*model.items).Empty());
}

// A stored table that lacks a key or history column is not repaired: generation returns false and
// leaves the lists, the flag and the log untouched. A caller learns of it by the return value
// alone.
TEST(ArraySchema, AStoredTableWithoutItsKeyOrHistoryColumnsFailsSilently) {
  struct Case {
    const char* name;
    bool nested;
    bool archive;
    std::u16string missing;
  };
  const Case cases[] = {
      {"root main without pdk", false, false, u"pdk"},
      {"root archive without pdk", false, true, u"pdk"},
      {"archive without __histid__", false, true, u"__histid__"},
      {"archive without __histdt__", false, true, u"__histdt__"},
      {"nested main without psk", true, false, u"psk"},
      {"nested main without tak", true, false, u"tak"},
      {"nested archive without tdk", true, true, u"tdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayModel model;
    ExistingSchemaFill main;
    ExistingSchemaFill archive;
    // One side is damaged and the other keeps its key and history columns, so a case names exactly
    // the column whose absence it tests.
    ExistingSchemaFill& damaged = c.archive ? archive : main;
    if (!c.nested) {
      // Both arms of the conditional have to be the same vector type, hence the spelled-out empty
      // vector.
      AddStoredRoot(main, false, c.archive ? std::vector<std::u16string>{} : std::vector{c.missing});
      AddStoredRoot(archive, true, c.archive ? std::vector{c.missing} : std::vector<std::u16string>{});
    } else {
      // AddStoredRoot knows only the root's columns, so the nested table is put together here. Its
      // key and history columns suffice for these cases.
      for (bool is_archive : {false, true}) {
        ExistingSchemaFill& fill = is_archive ? archive : main;
        fill.AddTable(u"rt_orders_items");
        std::vector<std::u16string> columns = {u"psk", u"tdk", u"tak"};
        if (is_archive) columns.insert(columns.begin(), {u"__histid__", u"__histdt__"});
        for (const std::u16string& column : columns) {
          // Comparing addresses tells whether this fill is the damaged one; the other database
          // keeps the column.
          if (&fill == &damaged && column == c.missing) continue;
          fill.AddColumn(PgColumn(u"rt_orders_items", column, u"bigint"));
        }
      }
    }
    Snapshots snapshots;
    FillBoth(snapshots, main, archive, kDialectPostgreSql);
    ArrayDefinition& array = c.nested ? *model.items : *model.root;
    bool changed = false;
    EXPECT_FALSE(array.GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ListsOf(array).Empty());
    EXPECT_TRUE(model.test.log().entries.empty());
  }
}

TEST(ArraySchema, ARefusedNameFailsBeforeAnythingIsQueued) {
  ArrayModel model;
  // The quote makes this name unfit for a statement. The columns before it are valid, and still
  // nothing of them may stay in the lists.
  model.Add(*model.root, u"ti'tle", data_type::kVarc, 10);
  Snapshots snapshots;
  FillBoth(snapshots, {}, {}, kDialectPostgreSql);
  bool changed = false;
  EXPECT_FALSE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(ListsOf(*model.root).Empty());
  // The entry gives table and column. It appears once, although the column belongs to the main and
  // the archive table.
  EXPECT_THAT(model.test.log().entries, ElementsAre(Entry{1000980, "rt_orders.ti'tle"}));
}

// The table name itself is refused here. ArrayModel has a fixed table name, so the model is built
// by hand.
TEST(ArraySchema, ARefusedTableNameIsNamed) {
  test_support::TestContext test;
  test_support::ModelBuilder builder(test, u"bad");
  ArrayDefinition& root = builder.Root(10, u"rt_b\"ad");
  builder.Register();
  Snapshots snapshots;
  FillBoth(snapshots, {}, {}, kDialectPostgreSql);
  bool changed = false;
  EXPECT_FALSE(root.GenerateSchema(test.log(), snapshots.main, snapshots.archive, changed, false));
  EXPECT_TRUE(ListsOf(root).Empty());
  // ASSERT, because the next lines read the first entry, which does not exist in an empty log.
  ASSERT_FALSE(test.log().entries.empty());
  EXPECT_EQ(test.log().entries[0].id, 1000980u);
  EXPECT_THAT(test.log().entries[0].detail, HasSubstr("rt_b\"ad"));
}

// Legacy columns are dropped when they are stored and del_unused_cols is set. The order in the
// statement is the generator's: __status__ is given first, yet __mid__ comes before it. PostgreSQL
// repeats DROP COLUMN for every name, SQL Server takes a list after one.
TEST(ArraySchema, LegacyColumnsThatExistAreDroppedInOneStatement) {
  struct Case {
    uint8_t dialect;
    std::vector<std::u16string> present;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {kDialectPostgreSql,
       {u"__status__", u"__mid__"},
       {"ALTER TABLE rt_orders DROP COLUMN __mid__, DROP COLUMN __status__"}},
      {kDialectSqlServer,
       {u"__status__", u"__mid__", u"__sync__"},
       {"ALTER TABLE dbo.rt_orders DROP COLUMN __sync__, __mid__, __status__"}},
      {kDialectPostgreSql, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.empty() ? "none" : c.expected[0]);
    ArrayModel model;
    model.test.settings().SetFlag(flag::del_unused_cols, true);
    ExistingSchemaFill main;
    ExistingSchemaFill archive;
    AddStoredRoot(main, false);
    AddStoredRoot(archive, true);
    // The legacy columns are added to the main table alone, so the archive has nothing to drop,
    // which the last loop checks.
    for (const std::u16string& column : c.present) main.AddColumn(PgColumn(u"rt_orders", column, u"bigint"));
    Snapshots snapshots;
    FillBoth(snapshots, main, archive, c.dialect);
    bool changed = false;
    ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    std::vector<std::string> drops;
    // Filters for drops, since other changes may share the list: the stored types are PostgreSQL
    // names even in the SQL Server case.
    for (const std::string& text : SchemaTexts(ListsOf(*model.root).main_column_changes)) {
      if (text.find("DROP COLUMN") != std::string::npos) drops.push_back(text);
    }
    EXPECT_EQ(drops, c.expected);
    for (const std::string& text : SchemaTexts(ListsOf(*model.root).archive_column_changes)) {
      EXPECT_EQ(text.find("DROP COLUMN"), std::string::npos) << text;
    }
  }
}

TEST(ArraySchema, TimeFixTexts) {
  // The time is put together again from hour, minute and second on the day 1900-01-01, with the
  // fraction set to zero. With two columns, OR selects a row as soon as one of them carries a
  // later date, and both are then set.
  EXPECT_EQ(NSquemot::ToUtf8(TimeFixText(kDialectSqlServer, u"rt_t", {u"a", u"b"})),
            "UPDATE dbo.rt_t SET a = ('1900-01-01 ' + CAST(DATEPART(hh, a) AS Char(2)) + ':' + CAST(DATEPART(mi, a) "
            "AS Char(2)) + ':' + CAST(DATEPART(ss, a) AS Char(2)) + '.000'), b = ('1900-01-01 ' + CAST(DATEPART(hh, "
            "b) AS Char(2)) + ':' + CAST(DATEPART(mi, b) AS Char(2)) + ':' + CAST(DATEPART(ss, b) AS Char(2)) + "
            "'.000') WHERE a >= '1900-01-02' OR b >= '1900-01-02'");
  // For example, 2020-05-17 14:30:15.7 becomes 1900-01-01 14:30:15. That value no longer meets the
  // WHERE condition, so running the statement again changes nothing, and NULL does not meet it
  // either.
  EXPECT_EQ(NSquemot::ToUtf8(TimeFixText(kDialectPostgreSql, u"rt_t", {u"a"})),
            "UPDATE rt_t SET a = TIMESTAMP '1900-01-01' + CAST(date_trunc('second', a) AS time) WHERE a >= "
            "'1900-01-02'");
  // Without time fields there is no SET list to write, so the text is empty.
  EXPECT_TRUE(TimeFixText(kDialectPostgreSql, u"rt_t", {}).empty());
}

TEST(ArraySchema, TheTimeFixIsQueuedForTimeColumnsStoredWithADate) {
  for (bool short_types : {false, true}) {
    SCOPED_TRACE(short_types);
    ArrayModel model;
    model.test.settings().SetFlag(flag::timefix, true);
    // With short types the column due is created as Time, which holds no date, so there is nothing
    // to fix.
    model.test.settings().SetFlag(flag::usesmalldatetime, short_types);
    Snapshots snapshots;
    FillBoth(snapshots, {}, {}, kDialectPostgreSql);
    bool changed = false;
    ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    const std::string fix =
        "UPDATE rt_orders SET due = TIMESTAMP '1900-01-01' + CAST(date_trunc('second', due) AS time) WHERE due >= "
        "'1900-01-02'";
    const NodeSchemaLists& lists = ListsOf(*model.root);
    if (short_types) {
      EXPECT_TRUE(lists.main_column_changes.Empty());
      EXPECT_TRUE(lists.archive_column_changes.Empty());
      // The history time keeps its date whatever usesmalldatetime says.
      EXPECT_THAT(SchemaTexts(lists.archive_table)[0], HasSubstr("__histdt__ TimeStamp NOT NULL"));
      EXPECT_THAT(SchemaTexts(lists.main_table)[0], HasSubstr("due Time NULL"));
    } else {
      // The fix is queued even though both tables are new here; main and archive get the same text
      // because the table has the same name in both.
      EXPECT_THAT(SchemaTexts(lists.main_column_changes), ElementsAre(fix));
      EXPECT_THAT(SchemaTexts(lists.archive_column_changes), ElementsAre(fix));
    }
  }
}

// The stored title differs from the model's VarChar(40) in both databases. The ALTER is queued in
// all three cases; the warning and the catalog's marks tell the risky changes from the harmless
// one.
TEST(ArraySchema, TypeChangesAreReportedWithTheirPlaceAndMarked) {
  // data_type and length describe the stored column, not the wanted one. A message of 0 means that
  // no log entry is expected.
  struct Case {
    const char* name;
    std::u16string data_type;
    std::optional<int32_t> length;
    uint32_t message;
    bool lossy;
    bool hazardous;
  };
  // Going from 80 to 40 characters can cut text and is marked lossy. From bigint to text is
  // another kind and marked hazardous. From 20 to 40 loses nothing and stays silent.
  const Case cases[] = {
      {"narrowed", u"character varying", 80, 1000077, true, false},
      {"other kind", u"bigint", std::nullopt, 1000078, false, true},
      {"widened", u"character varying", 20, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayModel model;
    ExistingSchemaFill main;
    ExistingSchemaFill archive;
    AddStoredRoot(main, false, {u"title"});
    AddStoredRoot(archive, true, {u"title"});
    for (ExistingSchemaFill* fill : {&main, &archive}) {
      fill->AddColumn(PgColumn(u"rt_orders", u"title", c.data_type, c.length, true));
    }
    Snapshots snapshots;
    FillBoth(snapshots, main, archive, kDialectPostgreSql);
    bool changed = false;
    ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    RoleCatalog& catalog = model.test.context().role_catalog();
    EXPECT_EQ(catalog.lossy_change(), c.lossy);
    EXPECT_EQ(catalog.hazardous_change(), c.hazardous);
    if (c.message != 0) {
      // One entry per database, main before archive. The first part of the place is the database
      // name from the model's settings, which tells the two equal table names apart.
      EXPECT_THAT(model.test.log().entries,
                  ElementsAre(Entry{c.message, "maindb.rt_orders.title"}, Entry{c.message, "archdb.rt_orders.title"}));
    } else {
      EXPECT_TRUE(model.test.log().entries.empty());
    }
    // The text depends on the wanted type alone, so it is the same for every case. USING spells
    // out the cast, which PostgreSQL demands where no implicit conversion exists.
    const std::string alter = "ALTER TABLE rt_orders ALTER COLUMN title TYPE VarChar(40) USING title::VarChar(40)";
    EXPECT_THAT(SchemaTexts(ListsOf(*model.root).main_column_changes), ElementsAre(alter));
    EXPECT_THAT(SchemaTexts(ListsOf(*model.root).archive_column_changes), ElementsAre(alter));
    // The table is noted as retyped for widening too, although that case gives no warning.
    EXPECT_EQ(catalog.retyped_tables(false).count(u"rt_orders"), 1u);
    EXPECT_EQ(catalog.retyped_tables(true).count(u"rt_orders"), 1u);
  }
}

// A meta node by itself or marked as a view gets no table, and generation still succeeds. The
// table mark gives it a main table with its late constraint, but nothing in the archive.
TEST(ArraySchema, MetaNodesGetWhatTheirMarkGives) {
  struct Case {
    const char* name;
    uint8_t flags;
    bool main;
  };
  const Case cases[] = {
      {"meta none", kNodeMeta, false},
      {"meta view", kNodeMeta | kNodeMetaView, false},
      {"meta table", kNodeMeta | kNodeMetaTable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayModel model;
    // The mark is added to the flags that the builder set; an assignment would lose those.
    model.items->node_flags |= c.flags;
    Snapshots snapshots;
    FillBoth(snapshots, {}, {}, kDialectPostgreSql);
    bool changed = false;
    ASSERT_TRUE(model.items->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    const NodeSchemaLists& lists = ListsOf(*model.items);
    EXPECT_EQ(changed, c.main);
    EXPECT_EQ(lists.main_table.Size(), c.main ? 1u : 0u);
    EXPECT_EQ(lists.main_late_constraints.Size(), c.main ? 1u : 0u);
    EXPECT_TRUE(lists.archive_table.Empty());
    EXPECT_TRUE(lists.archive_keys.Empty());
    EXPECT_TRUE(lists.archive_indexes.Empty());
  }
}

TEST(ArraySchema, UsersAreaGetsPlaceholdersOnlyForUnmappedAttributes) {
  ArrayModel model;
  DefinitionReferences& references = model.test.context().references();
  // It is this reference, and not the table's name, that makes the array the users area, so it
  // must be set before generation.
  references.Array(ReferencedArray::kUsersArea) = model.root;
  Snapshots snapshots;
  FillBoth(snapshots, {}, {}, kDialectPostgreSql);
  bool changed = false;
  ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
  const std::string all = SchemaTexts(ListsOf(*model.root).main_table)[0];
  // No user attribute is mapped to a field, so each gets a nullable placeholder. They stand before
  // the model's own columns, and pdk follows the last one.
  EXPECT_THAT(all, HasSubstr("CREATE TABLE rt_orders (__uid__ VarChar(6) NULL, __role__ Numeric(3, 0) NULL, "
                             "__dname__ VarChar(6) NULL, __email__ VarChar(1) NULL, __passwd__ VarChar(128) NULL, "
                             "__mail_profile__ BigInt NULL, __r_admin__ Boolean NULL,"));
  EXPECT_THAT(all, HasSubstr("__sms_auth__ Char(1) NULL, __lang__ VarChar(5) NULL, __r_publoads__ Boolean NULL, "
                             "__r_impersonate__ Boolean NULL, __impersonate__ VarChar(1) NULL, pdk BigInt NOT NULL"));
  // In the archive the history columns stay first and the placeholders come after them.
  EXPECT_THAT(SchemaTexts(ListsOf(*model.root).archive_table)[0], HasSubstr("__histdt__ TimeStamp NOT NULL, __uid__"));

  // Every attribute mapped: no placeholder at all.
  ArrayModel mapped;
  DefinitionReferences& mapped_references = mapped.test.context().references();
  mapped_references.Array(ReferencedArray::kUsersArea) = mapped.root;
  for (std::size_t i = 0; i < kUserMappingCount; ++i) {
    // One field may serve all attributes here: a placeholder is left out once its reference is
    // set, whatever field it points to.
    mapped_references.Field(static_cast<ReferencedField>(i)) = mapped.title;
  }
  // The mail profile is set separately from the first kUserMappingCount references; otherwise its
  // placeholder __mail_profile__ would be expected again.
  mapped_references.Field(ReferencedField::kMailProfile) = mapped.title;
  Snapshots empty;
  FillBoth(empty, {}, {}, kDialectPostgreSql);
  ASSERT_TRUE(mapped.root->GenerateSchema(mapped.test.log(), empty.main, empty.archive, changed, false));
  // With everything mapped the statement is the same as for a root that is not the users area.
  EXPECT_EQ(SchemaTexts(ListsOf(*mapped.root).main_table)[0],
            "CREATE TABLE rt_orders (pdk BigInt NOT NULL, title VarChar(40) NULL, due TimeStamp NULL)");
}

// A missing procedure is reported but does not stop generation, which returns true in both cases.
// The entry names the type and the procedure, orders => prcheck.
TEST(ArraySchema, AProcedureTheMainDatabaseLacksIsReported) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    ArrayModel model;
    model.root->procedure_name = u"prcheck";
    ExistingSchemaFill main;
    // The procedure is put into the main snapshot alone; the archive stays empty in both runs, and
    // its lack there is not reported.
    if (present) main.AddProcedure(u"prcheck", u"CREATE PROCEDURE prcheck() ...");
    Snapshots snapshots;
    FillBoth(snapshots, main, {}, kDialectPostgreSql);
    bool changed = false;
    ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
    if (present) {
      EXPECT_TRUE(model.test.log().entries.empty());
    } else {
      EXPECT_THAT(model.test.log().entries, ElementsAre(Entry{1000174, "orders => prcheck"}));
    }
  }
}

// The counterpart of the test for new tables: everything that one creates for the root is already
// stored, so the lists stay empty and changed stays false.
TEST(ArraySchema, AnUnchangedTableQueuesNothing) {
  ArrayModel model;
  ExistingSchemaFill main;
  ExistingSchemaFill archive;
  AddStoredRoot(main, false);
  AddStoredRoot(archive, true);
  // Keys and indexes are stored under the names the generator gives them. If its naming changes,
  // these strings have to change too, or the objects are queued again.
  main.AddConstraint(u"rt_orders", u"pk_rt_orders_pdk");
  archive.AddConstraint(u"rt_orders", u"pk_rt_orders");
  for (const char16_t* index : {u"i_rt_orders___histid__", u"i_rt_orders___histdt__", u"i_rt_orders_pdk"}) {
    archive.AddIndex(u"rt_orders", index);
  }
  // The archive read, which every array has, is there as well.
  const RowProcedureInputs inputs = ArrayRowProcedureInputs(*model.root, kDialectPostgreSql);
  // The stored text comes from the functions that also build the routine, so it stays equal to the
  // generated one when the routine changes.
  archive.AddFunction(u"pr_orders", PostgresRowProcedures(inputs, RowRoutineDescriptors(inputs)).archive_read);
  Snapshots snapshots;
  FillBoth(snapshots, main, archive, kDialectPostgreSql);
  bool changed = false;
  ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, false));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(ListsOf(*model.root).Empty()) << ListsOf(*model.root).Size();
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// With a forced rebuild nothing is looked up: defaults are set again without
// a drop, and the keys and indexes are queued as for a new table.
TEST(ArraySchema, AForcedRebuildSetsDefaultsAndQueuesKeysAgain) {
  // Both runs start from the same stored state, so the differences below come from the forced
  // argument alone.
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    ArrayModel model;
    model.title->value_spec = ParsedValue::FromText(u"none");
    ExistingSchemaFill main;
    ExistingSchemaFill archive;
    AddStoredRoot(main, false, {u"title"});
    AddStoredRoot(archive, true, {u"title"});
    StoredColumn title = PgColumn(u"rt_orders", u"title", u"character varying", 40, true);
    // PostgreSQL stores a default with its cast. The value other differs from the model's none, so
    // the column needs a change in both runs.
    title.default_text = u"'other'::character varying";
    main.AddColumn(title);
    archive.AddColumn(title);
    main.AddConstraint(u"rt_orders", u"pk_rt_orders_pdk");
    Snapshots snapshots;
    FillBoth(snapshots, main, archive, kDialectPostgreSql);
    bool changed = false;
    ASSERT_TRUE(model.root->GenerateSchema(model.test.log(), snapshots.main, snapshots.archive, changed, forced));
    const NodeSchemaLists& lists = ListsOf(*model.root);
    const std::string set_default = "ALTER TABLE rt_orders ALTER COLUMN title SET DEFAULT 'none'";
    if (forced) {
      // ElementsAre allows no further statement, so a forced run also queues no change of type for
      // the column.
      EXPECT_THAT(SchemaTexts(lists.main_column_changes), ElementsAre(set_default));
      // The key is queued although the snapshot holds pk_rt_orders_pdk, because a forced run does
      // not look it up.
      EXPECT_EQ(lists.main_late_constraints.Size(), 1u);
    } else {
      // The order matters: a drop after the SET DEFAULT would leave the column without a default.
      EXPECT_THAT(SchemaTexts(lists.main_column_changes),
                  ElementsAre("ALTER TABLE rt_orders ALTER COLUMN title DROP DEFAULT", set_default));
      EXPECT_TRUE(lists.main_late_constraints.Empty());
    }
  }
}

}  // namespace
}  // namespace vantorel
