// The key and index builders against a snapshot of what the database holds.
#include <gtest/gtest.h>

#include <vector>

#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"

namespace vantorel {
namespace {

using Texts = std::vector<std::u16string>;

// Copies the queued statements into a plain vector, so that one EXPECT_EQ checks their number,
// text and order together.
Texts SnapshotTexts(const SqlStatementList& list) { return Texts(list.begin(), list.end()); }

// The tests loop over both dialects because one definition gives different text in each: a second
// dropped constraint follows as ", CONSTRAINT" on SQL Server and as ", DROP CONSTRAINT" on
// PostgreSQL.
constexpr uint8_t kDialects[] = {kDialectSqlServer, kDialectPostgreSql};

// The name as the dialect's catalogue gives it back for a plain identifier.
std::u16string Stored(std::u16string name) {
  // Folds only A to Z, so pk_Orders becomes pk_orders while digits, underscores and other
  // characters stay. The snapshot therefore holds lower case names for both dialects while the
  // definitions keep mixed case, and a lookup that respected case would find nothing.
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

// What one case says the database already holds, in the spelling of the definitions; FillSnapshot
// does the folding. The cases initialise it by position, so the order of the three members
// matters.
struct Stores {
  std::vector<std::u16string> constraints;                         // of table Orders
  std::vector<std::pair<std::u16string, std::u16string>> columns;  // table, column
  std::vector<std::u16string> indexes;                             // of table Orders
};

// `clustered_key`, when given, is the key table Orders is clustered on.
void FillSnapshot(ExistingSchema& snapshot, uint8_t dialect, const Stores& stores,
                  const std::u16string& clustered_key = {}) {
  ExistingSchemaFill fill;
  // Table orders is added whatever the case holds, so empty Stores mean an existing table without
  // known columns, keys or indexes, not a missing table.
  fill.AddTable(u"orders");
  for (const auto& [table, column] : stores.columns) {
    StoredColumn stored;
    stored.table = Stored(table);
    stored.column = Stored(column);
    // Every stored column gets the same type, because the cases need it only by name. A change of
    // type reaches AppendIndex as an argument of its own and is not worked out from the snapshot.
    stored.type_code = 127;
    stored.data_type = u"bigint";
    fill.AddColumn(stored);
  }
  for (const auto& name : stores.constraints) fill.AddConstraint(u"orders", Stored(name));
  for (const auto& name : stores.indexes) fill.AddIndex(u"orders", Stored(name));
  // The key a table is clustered on is recorded apart from the constraint names, so a key can be
  // stored without being the clustered one.
  if (!clustered_key.empty()) fill.AddClusteredKey(u"orders", Stored(clustered_key));
  // ASSERT_TRUE can only be used in a function returning void and leaves just that function, so
  // after a failed Fill the calling test still runs on.
  ASSERT_TRUE(fill.Fill(snapshot, dialect));
}

// AppendKeys looks up each wanted constraint by name and queues those the snapshot lacks. With
// pk_Orders and fk_Orders_Customer held, one statement for fk_Orders_Seller remains.
TEST(SqlTableSnapshot, KeysTheDatabaseHoldsAreLeftOut) {
  for (uint8_t dialect : kDialects) {
    SCOPED_TRACE(dialect);
    // The arguments are the number of columns, the dialect, the name, whether foreign keys are
    // wanted and whether the key is clustered.
    SqlTableDef customers(1, dialect, u"Customers", false, true);
    customers.Column(0).name = u"id";
    SqlTableDef orders(3, dialect, u"Orders", true, false);
    orders.Column(0).name = u"id";
    orders.Column(0).flags = SqlColumnDef::kPrimaryKey;
    orders.Column(1).name = u"Customer";
    // The reference is a plain pointer to the other table's column, from which the builder also
    // gets the table name for REFERENCES Customers(id). So customers has to outlive the calls that
    // build keys for orders.
    orders.Column(1).referenced_column = &customers.Column(0);
    orders.Column(2).name = u"Seller";
    orders.Column(2).referenced_column = &customers.Column(0);
    ExistingSchema snapshot;
    FillSnapshot(snapshot, dialect, {{u"pk_Orders", u"fk_Orders_Customer"}, {}, {}});

    SqlStatementList keys;
    SqlStatementList drops;
    EXPECT_TRUE(orders.AppendKeys(keys, &snapshot, false, &drops));
    EXPECT_EQ(SnapshotTexts(keys), Texts{u"ALTER TABLE Orders ADD CONSTRAINT fk_Orders_Seller FOREIGN KEY (Seller) "
                                         u"REFERENCES Customers(id)"});
    EXPECT_TRUE(drops.Empty());

    // Rebuild queues everything again.
    SqlStatementList rebuilt;
    EXPECT_TRUE(orders.AppendKeys(rebuilt, &snapshot, true, &drops));
    ASSERT_FALSE(rebuilt.Empty());
    // Both fragments are looked for in the first statement, so the primary key and the foreign key
    // have to share one ALTER TABLE. What follows PRIMARY KEY is left unchecked.
    EXPECT_NE(rebuilt[0].find(u"CONSTRAINT pk_Orders PRIMARY KEY "), std::u16string::npos);
    EXPECT_NE(rebuilt[0].find(u"CONSTRAINT fk_Orders_Customer FOREIGN KEY"), std::u16string::npos);

    // Everything present: nothing queued at all.
    orders.Column(2).referenced_column = nullptr;
    SqlStatementList none;
    EXPECT_FALSE(orders.AppendKeys(none, &snapshot, false, &drops));
    EXPECT_TRUE(none.Empty());
    EXPECT_TRUE(drops.Empty());
  }
}

// A stored fk_Orders_ key is stale when its column references nothing any more or when the table
// has its foreign keys turned off. The stale keys of a table go into one ALTER TABLE, not one
// statement per key.
TEST(SqlTableSnapshot, StaleForeignKeysAreDroppedInOneStatement) {
  struct Case {
    const char* what;
    bool foreign_keys;  // of the table
    bool referencing;   // a and b still reference r
    bool rebuild;
    Texts sql_server;
    Texts postgres;
  };
  // Rebuild makes a difference only when foreign keys are turned off: then no drop is queued,
  // whereas keys whose references were removed are dropped with or without rebuild.
  const Case cases[] = {
      {"references removed",
       true,
       false,
       false,
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, CONSTRAINT fk_Orders_b"},
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, DROP CONSTRAINT fk_Orders_b"}},
      {"references removed, rebuild",
       true,
       false,
       true,
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, CONSTRAINT fk_Orders_b"},
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, DROP CONSTRAINT fk_Orders_b"}},
      {"foreign keys turned off",
       false,
       true,
       false,
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, CONSTRAINT fk_Orders_b"},
       {u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a, DROP CONSTRAINT fk_Orders_b"}},
      {"foreign keys turned off, rebuild", false, true, true, {}, {}},
      {"keys still wanted", true, true, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t dialect : kDialects) {
      SqlTableDef r(1, dialect, u"r", false, true);
      r.Column(0).name = u"x";
      SqlTableDef orders(3, dialect, u"Orders", c.foreign_keys, true);
      orders.Column(0).name = u"a";
      orders.Column(1).name = u"b";
      // Column c has neither a reference nor a stored key, so no drop may name it.
      orders.Column(2).name = u"c";
      if (c.referencing) orders.Column(0).referenced_column = orders.Column(1).referenced_column = &r.Column(0);
      ExistingSchema snapshot;
      FillSnapshot(snapshot, dialect, {{u"fk_Orders_a", u"fk_Orders_b"}, {}, {}});
      SqlStatementList keys;
      SqlStatementList drops;
      const Texts& expected = dialect == kDialectSqlServer ? c.sql_server : c.postgres;
      orders.AppendKeys(keys, &snapshot, c.rebuild, &drops);
      EXPECT_EQ(SnapshotTexts(drops), expected);
      // Without a drop list the stale keys are only left alone.
      SqlStatementList more_keys;
      // With no drop list the result depends on the added keys alone: it is false when none was
      // added, even though stale keys are still held.
      EXPECT_EQ(orders.AppendKeys(more_keys, &snapshot, c.rebuild, nullptr), !more_keys.Empty());
    }
  }
}

// A database from before a table's key became nonclustered: the stored key
// is the one the table is clustered on. PostgreSQL drops the clustering in
// place, SQL Server drops the key and adds it again; once the stored key is
// nonclustered nothing is queued.
TEST(SqlTableSnapshot, AKeyStoredClusteredIsMadeNonclustered) {
  // There is no member for PostgreSQL drops because the key itself is never dropped there; the
  // loop works out the one possible drop from stale_foreign_key.
  struct Case {
    const char* what;
    bool declared_clustered;
    bool stored_clustered;
    bool stale_foreign_key;  // fk_Orders_a is stored but no longer wanted
    Texts sql_server_drops;
    Texts sql_server_keys;
    Texts postgres_keys;
  };
  // On SQL Server the drop and the new key use the same name, pk_Orders, so the drop list has to
  // run before the key list. A stale foreign key joins the same ALTER TABLE, after the primary
  // key.
  const Case cases[] = {
      {"stored clustered",
       false,
       true,
       false,
       {u"ALTER TABLE Orders DROP CONSTRAINT pk_Orders"},
       {u"ALTER TABLE Orders ADD CONSTRAINT pk_Orders PRIMARY KEY NONCLUSTERED(id)"},
       {u"ALTER TABLE Orders SET WITHOUT CLUSTER"}},
      {"stored clustered, with a stale foreign key",
       false,
       true,
       true,
       {u"ALTER TABLE Orders DROP CONSTRAINT pk_Orders, CONSTRAINT fk_Orders_a"},
       {u"ALTER TABLE Orders ADD CONSTRAINT pk_Orders PRIMARY KEY NONCLUSTERED(id)"},
       {u"ALTER TABLE Orders SET WITHOUT CLUSTER"}},
      {"stored nonclustered", false, false, false, {}, {}, {}},
      {"declared and stored clustered", true, true, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t dialect : kDialects) {
      SCOPED_TRACE(dialect);
      SqlTableDef orders(2, dialect, u"Orders", true, c.declared_clustered);
      orders.Column(0).name = u"id";
      orders.Column(0).flags = SqlColumnDef::kPrimaryKey;
      orders.Column(1).name = u"a";
      Stores stores{{u"pk_Orders"}, {}, {}};
      if (c.stale_foreign_key) stores.constraints.emplace_back(u"fk_Orders_a");
      ExistingSchema snapshot;
      // pk_Orders is stored as a constraint in every case; only the stored_clustered cases also
      // name it as the clustered key. That difference alone decides whether a nonclustered
      // declaration queues anything.
      FillSnapshot(snapshot, dialect, stores, c.stored_clustered ? u"pk_Orders" : u"");
      SqlStatementList keys;
      SqlStatementList drops;
      const bool postgres = dialect == kDialectPostgreSql;
      // On PostgreSQL this list holds at most the stale foreign key, as the change of clustering,
      // SET WITHOUT CLUSTER, arrives in the key list.
      const Texts expected_drops =
          postgres ? (c.stale_foreign_key ? Texts{u"ALTER TABLE Orders DROP CONSTRAINT fk_Orders_a"} : Texts{})
                   : c.sql_server_drops;
      const Texts& expected_keys = postgres ? c.postgres_keys : c.sql_server_keys;
      // One statement in either list is enough for a true result.
      EXPECT_EQ(orders.AppendKeys(keys, &snapshot, false, &drops), !expected_keys.empty() || !expected_drops.empty());
      EXPECT_EQ(ListTexts(drops), expected_drops);
      EXPECT_EQ(ListTexts(keys), expected_keys);
    }
  }
}

// The snapshot is given an index as a table and a name, without its columns, so a held name is
// enough for AppendUniqueIndexes to leave that index out.
TEST(SqlTableSnapshot, UniqueIndexesTheDatabaseHoldsAreLeftOut) {
  for (uint8_t dialect : kDialects) {
    SqlTableDef orders(2, dialect, u"Orders", false, true);
    orders.Column(0).name = u"a";
    orders.Column(1).name = u"b";
    // The order of these calls sets the column order in the index, not the position in the table:
    // 1 and then 0 gives (b, a).
    ASSERT_TRUE(orders.AddUniqueIndexColumn(1));
    ASSERT_TRUE(orders.AddUniqueIndexColumn(0));
    // This column goes into a second index with the prefix pki_, which is looked up separately
    // from i_Orders_unique.
    ASSERT_TRUE(orders.AddPrimaryUniqueIndexColumn(0));
    ExistingSchema snapshot;
    FillSnapshot(snapshot, dialect, {{}, {}, {u"i_Orders_unique"}});
    SqlStatementList indexes;
    EXPECT_TRUE(orders.AppendUniqueIndexes(indexes, &snapshot, false));
    EXPECT_EQ(SnapshotTexts(indexes), Texts{u"CREATE UNIQUE INDEX pki_Orders_unique ON Orders(a)"});
    SqlStatementList rebuilt;
    EXPECT_TRUE(orders.AppendUniqueIndexes(rebuilt, &snapshot, true));
    EXPECT_EQ(SnapshotTexts(rebuilt), (Texts{u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(b, a)",
                                             u"CREATE UNIQUE INDEX pki_Orders_unique ON Orders(a)"}));
    // With both names held, nothing is left to create.
    FillSnapshot(snapshot, dialect, {{}, {}, {u"i_Orders_unique", u"pki_Orders_unique"}});
    SqlStatementList none;
    EXPECT_FALSE(orders.AppendUniqueIndexes(none, &snapshot, false));
    EXPECT_TRUE(none.Empty());
  }
}

// The column index of column Name (or, renamed, of its previous name Old)
// against what the snapshot holds.
TEST(SqlTableSnapshot, ColumnIndexIsKeptDroppedRecreatedOrRenamed) {
  // The drop is one string and not a list, because AppendIndex extends a single DROP INDEX text
  // that several columns can share.
  struct Case {
    const char* what;
    bool indexed;
    bool type_changed;
    bool renamed;  // previous name Old
    Stores stores;
    bool result;
    std::u16string sql_server_drop;
    Texts sql_server_indexes;
    std::u16string postgres_drop;
    Texts postgres_indexes;
  };
  const std::u16string create = u"CREATE INDEX i_Orders_Name ON Orders(Name)";
  // The index name contains the column name, so a renamed column leaves i_Orders_Old behind. That
  // index is renamed if the type is unchanged, dropped and created anew if the type changes, and
  // only dropped if the column is no longer indexed. Once i_Orders_Name is held too, the rename
  // counts as done and the old index is left alone. In a drop, SQL Server puts the table before
  // the index name and PostgreSQL does not.
  const Case cases[] = {
      {"new index", true, false, false, {}, true, u"", {create}, u"", {create}},
      {"held and unchanged",
       true,
       false,
       false,
       {{}, {{u"Orders", u"Name"}}, {u"i_Orders_Name"}},
       false,
       u"",
       {},
       u"",
       {}},
      {"held, type changed",
       true,
       true,
       false,
       {{}, {{u"Orders", u"Name"}}, {u"i_Orders_Name"}},
       true,
       u"DROP INDEX Orders.i_Orders_Name",
       {create},
       u"DROP INDEX i_Orders_Name",
       {create}},
      {"held, no longer wanted",
       false,
       false,
       false,
       {{}, {{u"Orders", u"Name"}}, {u"i_Orders_Name"}},
       true,
       u"DROP INDEX Orders.i_Orders_Name",
       {},
       u"DROP INDEX i_Orders_Name",
       {}},
      {"not held, not wanted", false, false, false, {}, false, u"", {}, u"", {}},
      {"renamed column",
       true,
       false,
       true,
       {{}, {{u"Orders", u"Old"}}, {u"i_Orders_Old"}},
       true,
       u"",
       {u"EXEC sp_rename 'Orders.i_Orders_Old', 'i_Orders_Name', 'INDEX'"},
       u"",
       {u"ALTER INDEX i_Orders_Old RENAME TO i_Orders_Name"}},
      {"renamed column, type changed",
       true,
       true,
       true,
       {{}, {{u"Orders", u"Old"}}, {u"i_Orders_Old"}},
       true,
       u"DROP INDEX Orders.i_Orders_Old",
       {create},
       u"DROP INDEX i_Orders_Old",
       {create}},
      {"renamed column, index no longer wanted",
       false,
       false,
       true,
       {{}, {{u"Orders", u"Old"}}, {u"i_Orders_Old"}},
       true,
       u"DROP INDEX Orders.i_Orders_Old",
       {},
       u"DROP INDEX i_Orders_Old",
       {}},
      {"renamed column without an old index",
       true,
       false,
       true,
       {{}, {{u"Orders", u"Old"}}, {}},
       true,
       u"",
       {create},
       u"",
       {create}},
      {"rename already done",
       true,
       false,
       true,
       {{}, {{u"Orders", u"Old"}, {u"Orders", u"Name"}}, {u"i_Orders_Old", u"i_Orders_Name"}},
       false,
       u"",
       {},
       u"",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t dialect : kDialects) {
      SqlTableDef orders(1, dialect, u"Orders", false, true);
      SqlColumnDef& column = orders.Column(0);
      column.name = u"Name";
      if (c.renamed) column.previous_name = u"Old";
      if (c.indexed) column.flags = SqlColumnDef::kIndexed;
      ExistingSchema snapshot;
      FillSnapshot(snapshot, dialect, c.stores);
      SqlStatementList indexes;
      std::u16string drop;
      bool first_drop = true;
      // The last two arguments are rebuild, off here, and whether the column's type changes. A
      // changed type replaces an index that would otherwise be kept.
      EXPECT_EQ(column.AppendIndex(orders.Name(), indexes, &drop, &first_drop, &snapshot, false, c.type_changed),
                c.result);
      const bool sql_server = dialect == kDialectSqlServer;
      EXPECT_EQ(drop, sql_server ? c.sql_server_drop : c.postgres_drop);
      // The flag has to turn false exactly when text was written, because the next column relies
      // on it to choose between opening the statement and adding a comma.
      EXPECT_EQ(first_drop, drop.empty());
      EXPECT_EQ(SnapshotTexts(indexes), sql_server ? c.sql_server_indexes : c.postgres_indexes);
    }
  }
}

// A rebuild queues CREATE INDEX although the snapshot holds the name, and writes no drop for it.
// SQL Server alone is tested because CREATE CLUSTERED INDEX is not PostgreSQL syntax.
TEST(SqlTableSnapshot, RebuildCreatesTheIndexAgain) {
  SqlTableDef orders(1, kDialectSqlServer, u"Orders", false, true);
  SqlColumnDef& column = orders.Column(0);
  column.name = u"Name";
  column.flags = SqlColumnDef::kIndexed | SqlColumnDef::kClustered | SqlColumnDef::kDescending;
  ExistingSchema snapshot;
  FillSnapshot(snapshot, kDialectSqlServer, {{}, {{u"Orders", u"Name"}}, {u"i_Orders_Name"}});
  SqlStatementList indexes;
  std::u16string drop;
  bool first_drop = true;
  EXPECT_TRUE(column.AppendIndex(orders.Name(), indexes, &drop, &first_drop, &snapshot, true, false));
  EXPECT_EQ(drop, u"");
  EXPECT_EQ(SnapshotTexts(indexes), Texts{u"CREATE CLUSTERED INDEX i_Orders_Name ON Orders(Name DESC)"});
}

// The four calls share one text and one flag. The first i_Orders_a opens the statement, the
// missing index adds nothing, i_Orders_b follows after a comma, and the repeated i_Orders_a is
// skipped, which leaves two names.
TEST(SqlTableSnapshot, OneDropIndexTextNamesEachIndexOnce) {
  for (uint8_t dialect : kDialects) {
    ExistingSchema snapshot;
    FillSnapshot(snapshot, dialect, {{}, {}, {u"i_Orders_a", u"i_Orders_b"}});
    std::u16string drop;
    bool first_drop = true;
    AppendDropIndex(drop, snapshot, u"Orders", u"i_Orders_a", first_drop);
    AppendDropIndex(drop, snapshot, u"Orders", u"i_Orders_missing", first_drop);
    AppendDropIndex(drop, snapshot, u"Orders", u"i_Orders_b", first_drop);
    AppendDropIndex(drop, snapshot, u"Orders", u"i_Orders_a", first_drop);
    EXPECT_FALSE(first_drop);
    EXPECT_EQ(drop, dialect == kDialectSqlServer ? u"DROP INDEX Orders.i_Orders_a, Orders.i_Orders_b"
                                                 : u"DROP INDEX i_Orders_a, i_Orders_b");
  }
}

}  // namespace
}  // namespace vantorel
