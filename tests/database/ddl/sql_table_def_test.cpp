/*
 * Pins the DDL text a table definition produces for SQL Server and PostgreSQL: the CREATE TABLE,
 * its indexes, its keys and index renames. CreateStatement returns the table text and queues index
 * and key statements in two separate lists, so a caller can run them later and in an order of its
 * own. The tests build a table column by column, gather the three results and compare them as
 * whole texts, so spacing and statement order count as well. Others look at the table object
 * itself, at its flags, its dialect and the stability of its columns.
 */
#include "database/ddl/sql_table_def.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

using Texts = std::vector<std::u16string>;

Texts ListTexts(const SqlStatementList& list) { return Texts(list.begin(), list.end()); }

// AddColumns returns the position of the first column it added, which is what Column needs here.
// The returned reference stays usable while further columns are added.
SqlColumnDef& AddColumn(SqlTableDef& table, std::u16string name, uint8_t type_code = kSqlBigInt, uint8_t flags = 0,
                        uint16_t size = 0) {
  SqlColumnDef& column = table.Column(table.AddColumns(1));
  column.name = std::move(name);
  column.type_code = type_code;
  column.flags = flags;
  column.size = size;
  return column;
}

struct Queued {
  std::u16string create;
  Texts indexes;
  Texts keys;
};

// Starts with new lists on each call, so a test may call it repeatedly on one table without
// statements piling up.
Queued Create(const SqlTableDef& table, bool unicode) {
  SqlStatementList indexes;
  SqlStatementList keys;
  Queued queued;
  queued.create = table.CreateStatement(indexes, keys, unicode);
  queued.indexes = ListTexts(indexes);
  queued.keys = ListTexts(keys);
  return queued;
}

void ExpectQueued(const Queued& actual, const Queued& expected) {
  EXPECT_EQ(actual.create, expected.create);
  EXPECT_EQ(actual.indexes, expected.indexes);
  EXPECT_EQ(actual.keys, expected.keys);
}

TEST(SqlTableDef, ConstructorSetsFlagsAndColumns) {
  SqlTableDef table(2, kDialectPostgreSql, u"t", true, true);
  EXPECT_EQ(table.flags(), (2 << 3) | SqlTableDef::kForeignKeys | SqlTableDef::kClusteredPrimaryKey);
  EXPECT_EQ(table.dialect(), kDialectPostgreSql);
  EXPECT_FALSE(table.short_date_time());
  ASSERT_EQ(table.ColumnCount(), 2u);
  // Columns hold plain pointers to other columns, and callers keep references to them. Growing the
  // table therefore must not move existing ones, or those pointers would dangle.
  const SqlColumnDef* first = &table.Column(0);
  // Two columns existed, so the first of the three new ones is at position 2.
  EXPECT_EQ(table.AddColumns(3), 2u);
  EXPECT_EQ(&table.Column(0), first);
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    EXPECT_EQ(table.Column(i).table, &table);
    EXPECT_EQ(table.Column(i).flags, 0);
    EXPECT_FALSE(table.Column(i).default_value);
  }
  table.SetShortDateTime(true);
  EXPECT_TRUE(table.short_date_time());
  // Setting the date option must leave the dialect alone.
  EXPECT_EQ(table.dialect(), kDialectPostgreSql);
}

// A table with every part of a CREATE TABLE: an identity key, a default of
// each kind, a descending and a clustered index, both unique indexes.
void FillOrders(SqlTableDef& table) {
  AddColumn(table, u"id", kSqlBigInt, SqlColumnDef::kIdentity | SqlColumnDef::kPrimaryKey);
  SqlColumnDef& name = AddColumn(table, u"Name", kSqlVarChar,
                                 SqlColumnDef::kNullable | SqlColumnDef::kIndexed | SqlColumnDef::kDescending, 50);
  name.default_value = u"O'Brien";
  AddColumn(table, u"flag", kSqlBit).default_value = u"1";
  AddColumn(table, u"created", kSqlDate, SqlColumnDef::kIndexed | SqlColumnDef::kClustered);
  AddColumn(table, u"amount", kSqlNumeric, 0, 10).default_value = u"0";
  AddColumn(table, u"code", kSqlChar, SqlColumnDef::kNotUnicode, 3);
  // Members are given by column position, not by name: 1 and 3 are Name and created, which gives
  // Orders(Name, created).
  EXPECT_TRUE(table.AddUniqueIndexColumn(1));
  EXPECT_TRUE(table.AddUniqueIndexColumn(3));
  EXPECT_TRUE(table.AddPrimaryUniqueIndexColumn(0));
}

TEST(SqlTableDef, CreateStatementOfBothDialects) {
  SqlTableDef sql_server(0, kDialectSqlServer, u"Orders", true, false);
  FillOrders(sql_server);
  // Turns created into SmallDateTime. The PostgreSQL table below leaves the option off and gets
  // TimeStamp.
  sql_server.SetShortDateTime(true);
  // The index list has a fixed order that later tests index into: plain indexes in column order,
  // then the unique index, then the one named pki_.
  ExpectQueued(Create(sql_server, true),
               {u"CREATE TABLE Orders (id BigInt IDENTITY NOT NULL, Name NVarChar(50) NULL DEFAULT 'O''Brien', "
                u"flag Bit NOT NULL DEFAULT 1, created SmallDateTime NOT NULL, amount Numeric(10, 0) NOT NULL "
                u"DEFAULT 0, code Char(3) NOT NULL)",
                {u"CREATE INDEX i_Orders_Name ON Orders(Name DESC)",
                 u"CREATE CLUSTERED INDEX i_Orders_created ON Orders(created)",
                 u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(Name, created)",
                 u"CREATE UNIQUE INDEX pki_Orders_unique ON Orders(id)"},
                {u"ALTER TABLE Orders ADD CONSTRAINT pk_Orders PRIMARY KEY NONCLUSTERED(id)"}});

  // The same columns lose the CLUSTERED keyword here, and a key that is not clustered is expressed
  // by a second statement, SET WITHOUT CLUSTER, instead of the NONCLUSTERED keyword.
  SqlTableDef postgres(0, kDialectPostgreSql, u"Orders", true, false);
  FillOrders(postgres);
  ExpectQueued(
      Create(postgres, true),
      {u"CREATE TABLE Orders (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, Name VarChar(50) NULL "
       u"DEFAULT 'O''Brien', flag Boolean NOT NULL DEFAULT true, created TimeStamp NOT NULL, "
       u"amount Numeric(10, 0) NOT NULL DEFAULT 0, code Char(3) NOT NULL)",
       {u"CREATE INDEX i_Orders_Name ON Orders(Name DESC)", u"CREATE INDEX i_Orders_created ON Orders(created)",
        u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(Name, created)",
        u"CREATE UNIQUE INDEX pki_Orders_unique ON Orders(id)"},
       {u"ALTER TABLE Orders ADD CONSTRAINT pk_Orders PRIMARY KEY (id)", u"ALTER TABLE Orders SET WITHOUT CLUSTER"}});
}

// Unique indexes that treat NULLs as equal, as SQL Server's do: PostgreSQL
// needs the clause, SQL Server's text stays; the flag survives a move to the
// other dialect, and that move writes the table's DDL in the new dialect.
TEST(SqlTableDef, UniqueIndexesWithNullsNotDistinct) {
  SqlTableDef table(0, kDialectSqlServer, u"Orders", true, false);
  FillOrders(table);
  table.SetUniqueNullsNotDistinct(true);
  EXPECT_TRUE(table.unique_nulls_not_distinct());
  // Position 2 is the first unique index, after the two plain ones on Name and created.
  EXPECT_EQ(Create(table, false).indexes[2], u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(Name, created)");

  // The columns are not touched, yet the next CREATE TABLE has PostgreSQL's identity clause: the
  // dialect is looked up when the text is built, not fixed when a column is added.
  table.SetDialect(kDialectPostgreSql);
  EXPECT_EQ(table.dialect(), kDialectPostgreSql);
  EXPECT_TRUE(table.unique_nulls_not_distinct());
  const Queued postgres = Create(table, true);
  // The expected prefix is exactly 63 characters long, enough to reach the identity clause without
  // repeating the whole statement.
  EXPECT_EQ(postgres.create.substr(0, 63), u"CREATE TABLE Orders (id BigInt GENERATED ALWAYS AS IDENTITY NOT");
  EXPECT_EQ(postgres.indexes[2], u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(Name, created) NULLS NOT DISTINCT");
  EXPECT_EQ(postgres.indexes[3], u"CREATE UNIQUE INDEX pki_Orders_unique ON Orders(id) NULLS NOT DISTINCT");
  EXPECT_EQ(postgres.keys[1], u"ALTER TABLE Orders SET WITHOUT CLUSTER");

  // Clearing the option removes the clause and must not reset the dialect chosen above.
  table.SetUniqueNullsNotDistinct(false);
  EXPECT_EQ(Create(table, true).indexes[2], u"CREATE UNIQUE INDEX i_Orders_unique ON Orders(Name, created)");
  EXPECT_EQ(table.dialect(), kDialectPostgreSql);
}

TEST(SqlTableDef, AppendCreateLeavesTheStatementOpen) {
  SqlTableDef table(0, kDialectSqlServer, u"t", false, true);
  AddColumn(table, u"a");
  AddColumn(table, u"b", kSqlMoney, SqlColumnDef::kNullable);
  SqlStatementList indexes;
  SqlStatementList keys;
  // Text already present has to survive, because the statement is appended to it.
  std::u16string text = u"-- ";
  bool first = true;
  table.AppendCreate(text, &first, indexes, keys, false);
  // The closing parenthesis is missing on purpose: the caller can add to the column list and has
  // to close it.
  EXPECT_EQ(text, u"-- CREATE TABLE t (a BigInt NOT NULL, b Money NULL");
  EXPECT_FALSE(first);
  // No column is flagged as key or index and foreign keys are off, so nothing is queued.
  EXPECT_TRUE(indexes.Empty());
  EXPECT_TRUE(keys.Empty());
}

// Keys without a snapshot, for the dialects that write them differently.
TEST(SqlTableDef, KeysOfBothDialects) {
  struct Case {
    const char* what;
    bool clustered;
    bool foreign_keys;
    bool primary_key;
    bool referencing;  // columns a and b reference r(x, y)
    uint8_t group;     // foreign-key group of a and b
    Texts sql_server;
    Texts postgres;
  };
  // Columns sharing a nonzero group form one constraint, named after its first column: group 3
  // gives fk_t_a over (a, b). Group 0 means no grouping, so a and b get a constraint each. When
  // several constraints share one ALTER TABLE, SQL Server has a single ADD while PostgreSQL
  // repeats it after each comma.
  const Case cases[] = {
      {"nonclustered two-column key",
       false,
       true,
       true,
       false,
       0,
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b)"},
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY (a, b)", u"ALTER TABLE t SET WITHOUT CLUSTER"}},
      {"clustered key",
       true,
       true,
       true,
       false,
       0,
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY (a, b)"},
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY (a, b)"}},
      {"composite foreign key",
       true,
       true,
       false,
       true,
       3,
       {u"ALTER TABLE t ADD CONSTRAINT fk_t_a FOREIGN KEY (a, b) REFERENCES r(x, y)"},
       {u"ALTER TABLE t ADD CONSTRAINT fk_t_a FOREIGN KEY (a, b) REFERENCES r(x, y)"}},
      {"two foreign keys",
       true,
       true,
       false,
       true,
       0,
       {u"ALTER TABLE t ADD CONSTRAINT fk_t_a FOREIGN KEY (a) REFERENCES r(x), "
        u"CONSTRAINT fk_t_b FOREIGN KEY (b) REFERENCES r(y)"},
       {u"ALTER TABLE t ADD CONSTRAINT fk_t_a FOREIGN KEY (a) REFERENCES r(x), "
        u"ADD CONSTRAINT fk_t_b FOREIGN KEY (b) REFERENCES r(y)"}},
      {"primary and foreign key",
       false,
       true,
       true,
       true,
       3,
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY NONCLUSTERED(a, b), "
        u"CONSTRAINT fk_t_a FOREIGN KEY (a, b) REFERENCES r(x, y)"},
       {u"ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY (a, b), "
        u"ADD CONSTRAINT fk_t_a FOREIGN KEY (a, b) REFERENCES r(x, y)",
        u"ALTER TABLE t SET WITHOUT CLUSTER"}},
      {"foreign keys not wanted", true, false, false, true, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
      // Declared before t because t's columns will point into it, and rebuilt for each dialect so
      // both tables agree.
      SqlTableDef r(0, dialect, u"r", false, true);
      AddColumn(r, u"x");
      AddColumn(r, u"y");
      SqlTableDef t(0, dialect, u"t", c.foreign_keys, c.clustered);
      const uint8_t key = c.primary_key ? SqlColumnDef::kPrimaryKey : 0;
      SqlColumnDef& a = AddColumn(t, u"a", kSqlBigInt, key);
      SqlColumnDef& b = AddColumn(t, u"b", kSqlBigInt, key);
      // A column in neither key, to show that unflagged columns stay out of the lists.
      AddColumn(t, u"c", kSqlVarChar, 0, 5);
      if (c.referencing) {
        a.referenced_column = &r.Column(0);
        b.referenced_column = &r.Column(1);
        a.foreign_key_group = b.foreign_key_group = c.group;
      }
      SqlStatementList keys;
      const Texts& expected = dialect == kDialectSqlServer ? c.sql_server : c.postgres;
      // The result tells whether anything was queued. Without a snapshot no key can count as
      // already present, so each wanted one is written.
      EXPECT_EQ(t.AppendKeys(keys, nullptr, false, nullptr), !expected.empty());
      EXPECT_EQ(ListTexts(keys), expected);
    }
  }
}

TEST(SqlTableDef, IndexRenames) {
  // SQL Server takes the old name qualified by its table and the new one bare, both as string
  // literals. PostgreSQL addresses the index by its own name, so the table is not mentioned.
  EXPECT_EQ(BuildRenameIndex(kDialectSqlServer, u"t", u"i_t_b", u"i_t_c"),
            u"EXEC sp_rename 't.i_t_b', 'i_t_c', 'INDEX'");
  EXPECT_EQ(BuildRenameIndex(kDialectPostgreSql, u"t", u"i_t_b", u"i_t_c"), u"ALTER INDEX i_t_b RENAME TO i_t_c");
  // An unsupported dialect gives an empty text, not an error, so a caller has to check for that
  // before running it.
  EXPECT_EQ(BuildRenameIndex(3, u"t", u"i_t_b", u"i_t_c"), u"");
}

}  // namespace
}  // namespace vantorel
