/*
 * Checks which ALTER, index and drop statements a declared table queues when it is compared with a
 * stored schema that the tests type in by hand. Each test declares columns in a SqlTableDef, adds
 * the stored counterpart to a fill, and has the fill turned into the snapshot that the comparison
 * reads. The resulting lists are matched against exact SQL text, so wording and order both count.
 * Fill, snapshot and lists belong to the fixture; a test that loops over cases therefore replaces
 * the fill and the lists before each comparison.
 */
#include <gtest/gtest.h>

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The lists one comparison fills.
struct ComparisonLists {
  // Receives the single ADD statement for declared columns that the snapshot lacks; BuildAlter
  // hands that text back as a string instead.
  SqlStatementList tables;
  // Renames and changes of type, nullability or default, in the order in which they have to run.
  SqlStatementList column_changes;
  SqlStatementList indexes;
  SqlStatementList keys;
  // Holds the DROP INDEX for an index that must go before its column changes type; the matching
  // CREATE INDEX goes to `indexes`.
  SqlStatementList drops;
  SqlStatementList foreign_key_drops;

  // Has to cover every list in the struct: the tests that expect no change rely on it alone, and a
  // list left out here could hold a stray statement unnoticed.
  bool Empty() const {
    return tables.Empty() && column_changes.Empty() && indexes.Empty() && keys.Empty() && drops.Empty() &&
           foreign_key_drops.Empty();
  }
};

// Copies the list into a vector so that one EXPECT_EQ checks the texts, their number and their
// order.
std::vector<std::u16string> ComparedTexts(const SqlStatementList& list) { return {list.begin(), list.end()}; }

// Fills a column slot that the table's first constructor argument made room for, so `position`
// must stay below that count. `size` is in characters for text and is the precision for
// kSqlNumeric. The returned reference lets a caller set default_value or previous_name in the same
// statement.
SqlColumnDef& Declare(SqlTableDef& table, size_t position, std::u16string name, uint8_t type, uint16_t size,
                      uint8_t flags) {
  SqlColumnDef& column = table.Column(position);
  column.name = std::move(name);
  column.type_code = type;
  column.size = size;
  column.flags = flags;
  return column;
}

// Describes a stored column by numeric type code, with `length` in bytes. Precision and scale
// start at 0, so a numeric column needs its precision set afterwards.
StoredColumn SqlServerColumn(std::u16string table, std::u16string name, uint8_t type, int32_t length, bool nullable) {
  StoredColumn column;
  column.table = std::move(table);
  column.column = std::move(name);
  column.type_code = type;
  column.length = length;
  column.precision = 0;
  column.scale = 0;
  column.nullable = nullable;
  return column;
}

// Describes a stored column by type name instead of type code. `length` counts characters and
// stays empty for types such as bigint that have none; precision and scale are left for the caller
// to set.
StoredColumn PostgresColumn(std::u16string table, std::u16string name, std::u16string data_type,
                            std::optional<int32_t> length, bool nullable) {
  StoredColumn column;
  column.table = std::move(table);
  column.column = std::move(name);
  column.data_type = std::move(data_type);
  column.length = length;
  column.nullable = nullable;
  return column;
}

// GoogleTest builds a new fixture object for each test, so fill, snapshot and lists start out
// empty in each of them but carry over between comparisons inside one test.
class TableComparison : public ::testing::Test {
 protected:
  // Rebuilds the snapshot from the fill before comparing, so changes to `fill_` count from the
  // next call on. The lists are not cleared here. The result tells whether anything was queued.
  // With SQL Server, `unicode` makes a kSqlVarChar column NVarChar instead of VarChar. The fill is
  // checked with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a
  // value.
  bool Queue(const SqlTableDef& table, uint8_t dialect, bool unicode = true) {
    EXPECT_TRUE(fill_.Fill(snapshot_, dialect));
    return table.QueueAlter(queued_.tables, queued_.column_changes, queued_.indexes, queued_.keys, queued_.drops,
                            snapshot_, unicode, &queued_.foreign_key_drops);
  }

  ExistingSchemaFill fill_;
  ExistingSchema snapshot_;
  ComparisonLists queued_;
};

TEST_F(TableComparison, SqlServerColumnThatMatchesQueuesNothing) {
  SqlTableDef ansi(1, kDialectSqlServer, u"t", false, false);
  Declare(ansi, 0, u"c", kSqlVarChar, 128, SqlColumnDef::kNullable);
  fill_.AddTable(u"t");
  fill_.AddColumn(SqlServerColumn(u"t", u"c", kStoredTypeVarChar, 128, true));
  // Without Unicode a character takes one byte, so the declared size 128 equals the stored length
  // 128.
  EXPECT_FALSE(Queue(ansi, kDialectSqlServer, false));
  EXPECT_TRUE(queued_.Empty());

  // Declared Unicode and stored as nvarchar: the stored length counts bytes.
  ExistingSchemaFill unicode_fill;
  unicode_fill.AddTable(u"t");
  // 128 declared characters at two bytes each make the stored 256.
  unicode_fill.AddColumn(SqlServerColumn(u"t", u"c", kStoredTypeNVarChar, 256, true));
  // Replaces the whole fill; adding to the old one would describe column c twice. The lists need
  // no reset because the first comparison left them empty.
  fill_ = unicode_fill;
  EXPECT_FALSE(Queue(ansi, kDialectSqlServer, true));
  EXPECT_TRUE(queued_.Empty());
}

TEST_F(TableComparison, SqlServerNullabilityAloneAltersTheColumn) {
  SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
  // Flags of 0 declare NOT NULL while the stored column allows nulls. The sizes agree (128
  // characters, 256 bytes), which leaves nullability as the only difference. SQL Server's ALTER
  // COLUMN restates the type, so the expected text names NVarChar(128) although it does not
  // change.
  Declare(table, 0, u"c", kSqlVarChar, 128, 0);
  fill_.AddTable(u"t");
  fill_.AddColumn(SqlServerColumn(u"t", u"c", kStoredTypeNVarChar, 256, true));
  EXPECT_TRUE(Queue(table, kDialectSqlServer));
  EXPECT_EQ(ComparedTexts(queued_.column_changes),
            std::vector<std::u16string>{u"ALTER TABLE t ALTER COLUMN c NVarChar(128) NOT NULL"});
  EXPECT_TRUE(queued_.tables.Empty());
}

TEST_F(TableComparison, SqlServerRenameComesFirstAndComparesTheOldColumn) {
  SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
  Declare(table, 0, u"c", kSqlVarChar, 64, SqlColumnDef::kNullable).previous_name = u"b";
  fill_.AddTable(u"t");
  // Only the old name b is stored, so the rename is due, and b's length is the one compared: 256
  // bytes are 128 characters against 64 declared. The second statement already says c and would
  // fail if it ran before the rename.
  fill_.AddColumn(SqlServerColumn(u"t", u"b", kStoredTypeNVarChar, 256, true));
  EXPECT_TRUE(Queue(table, kDialectSqlServer));
  EXPECT_EQ(ComparedTexts(queued_.column_changes),
            (std::vector<std::u16string>{u"EXEC sp_rename 't.b', 'c', 'COLUMN'",
                                         u"ALTER TABLE t ALTER COLUMN c NVarChar(64) NULL"}));
}

TEST_F(TableComparison, RenameIsNotRepeatedOnceTheColumnHasItsNewName) {
  SqlTableDef table(1, kDialectPostgreSql, u"t", false, false);
  // The previous name stays in the declaration after the rename has been done. As c is already
  // stored, c is the column compared and the leftover b is ignored; renaming b again would clash
  // with c.
  Declare(table, 0, u"c", kSqlBigInt, 0, SqlColumnDef::kNullable).previous_name = u"b";
  fill_.AddTable(u"t");
  fill_.AddColumn(PostgresColumn(u"t", u"c", u"bigint", std::nullopt, true));
  fill_.AddColumn(PostgresColumn(u"t", u"b", u"bigint", std::nullopt, true));
  EXPECT_FALSE(Queue(table, kDialectPostgreSql));
  EXPECT_TRUE(queued_.Empty());
}

// SQL Server stores a default as an expression in parentheses, so ((5)) has to match the declared
// 5, and ('O''Brien') the declared O'Brien with its quote doubled. A real difference takes two
// statements, because a column can carry only one default: drop the old constraint by name, then
// add the new default.
TEST_F(TableComparison, SqlServerDefaults) {
  struct Case {
    std::u16string declared;
    uint8_t type;
    std::u16string stored;
    // An empty list means that the comparison must also return false.
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {u"5", kSqlNumeric, u"((5))", {}},
      {u"6", kSqlNumeric, u"((5))", {u"ALTER TABLE t DROP CONSTRAINT df_t_c", u"ALTER TABLE t ADD DEFAULT 6 FOR c"}},
      {u"abc", kSqlVarChar, u"('abc')", {}},
      {u"O'Brien", kSqlVarChar, u"('O''Brien')", {}},
      {u"1", kSqlBit, u"((1))", {}},
      {u"abd",
       kSqlVarChar,
       u"('abc')",
       {u"ALTER TABLE t DROP CONSTRAINT df_t_c", u"ALTER TABLE t ADD DEFAULT 'abd' FOR c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.declared));
    SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
    // The size 18 is the numeric precision set on the stored column below, and 20 is the stored
    // varchar length. The bit case gets 20 as well, against a stored length of 1, and must still
    // queue nothing.
    Declare(table, 0, u"c", c.type, c.type == kSqlNumeric ? 18 : 20, SqlColumnDef::kNullable).default_value =
        c.declared;
    fill_ = ExistingSchemaFill();
    fill_.AddTable(u"t");
    StoredColumn stored = c.type == kSqlNumeric ? SqlServerColumn(u"t", u"c", kStoredTypeNumeric, 9, true)
                          : c.type == kSqlBit   ? SqlServerColumn(u"t", u"c", kStoredTypeBit, 1, true)
                                                : SqlServerColumn(u"t", u"c", kStoredTypeVarChar, 20, true);
    // SqlServerColumn leaves the precision at 0, which would not match the declared 18. The length
    // 9 is the number of bytes SQL Server uses for that precision.
    if (c.type == kSqlNumeric) stored.precision = 18;
    // The name is what DROP CONSTRAINT needs; it reappears in the expected texts.
    stored.default_name = u"df_t_c";
    stored.default_text = c.stored;
    fill_.AddColumn(stored);
    // Without this, the two statements queued for the declared 6 would still be there when the
    // next case is checked.
    queued_ = ComparisonLists();
    EXPECT_EQ(Queue(table, kDialectSqlServer, false), !c.expected.empty());
    EXPECT_EQ(ComparedTexts(queued_.column_changes), c.expected);
  }
}

TEST_F(TableComparison, SqlServerDefaultOfANewlyDeclaredDefaultIsSet) {
  SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
  // The stored column has no default, so there is no constraint to drop and a lone ADD DEFAULT is
  // expected. The number is written without quotes, unlike a text default.
  Declare(table, 0, u"c", kSqlBigInt, 0, 0).default_value = u"0";
  fill_.AddTable(u"t");
  fill_.AddColumn(SqlServerColumn(u"t", u"c", kStoredTypeBigInt, 8, false));
  EXPECT_TRUE(Queue(table, kDialectSqlServer));
  EXPECT_EQ(ComparedTexts(queued_.column_changes), std::vector<std::u16string>{u"ALTER TABLE t ADD DEFAULT 0 FOR c"});
}

// The stored column k must stay out of the statement, while a and b share it. SQL Server takes one
// ADD for the whole list and PostgreSQL wants ADD before each column. The quote in x'y is doubled
// inside the SQL literal.
TEST_F(TableComparison, NewColumnsShareOneAddStatement) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SqlTableDef table(3, dialect, u"t", false, false);
    Declare(table, 0, u"k", kSqlBigInt, 0, 0);
    Declare(table, 1, u"a", kSqlBigInt, 0, 0);
    Declare(table, 2, u"b", kSqlVarChar, 10, SqlColumnDef::kNullable).default_value = u"x'y";
    fill_ = ExistingSchemaFill();
    fill_.AddTable(u"t");
    fill_.AddColumn(dialect == kDialectSqlServer ? SqlServerColumn(u"t", u"k", kStoredTypeBigInt, 8, false)
                                                 : PostgresColumn(u"t", u"k", u"bigint", std::nullopt, false));
    queued_ = ComparisonLists();
    EXPECT_TRUE(Queue(table, dialect, false));
    EXPECT_EQ(
        ComparedTexts(queued_.tables),
        std::vector<std::u16string>{dialect == kDialectSqlServer
                                        ? u"ALTER TABLE t ADD a BigInt NOT NULL, b VarChar(10) NULL DEFAULT 'x''y'"
                                        : u"ALTER TABLE t ADD a BigInt NOT NULL, ADD b VarChar(10) NULL DEFAULT "
                                          u"'x''y'"});
    EXPECT_TRUE(queued_.column_changes.Empty());
  }
}

TEST_F(TableComparison, BuildAlterHandsBackTheAddStatement) {
  SqlTableDef table(1, kDialectPostgreSql, u"t", false, false);
  Declare(table, 0, u"a", kSqlBit, 0, SqlColumnDef::kNullable);
  // Nothing has been added to the fill yet, so the snapshot knows no table t and the declared
  // column counts as new. The result is still an ADD, not a CREATE TABLE.
  ASSERT_TRUE(fill_.Fill(snapshot_, kDialectPostgreSql));
  std::u16string add = u"untouched";
  EXPECT_TRUE(table.BuildAlter(&add, queued_.column_changes, queued_.indexes, queued_.keys, queued_.drops, snapshot_,
                               true, nullptr));
  EXPECT_EQ(add, u"ALTER TABLE t ADD a Boolean NULL");

  // Nothing added: the text stays as it was.
  fill_.AddTable(u"t");
  // The fill was empty until now, so adding to it is enough. The snapshot changes only with the
  // Fill call that follows.
  fill_.AddColumn(PostgresColumn(u"t", u"a", u"boolean", std::nullopt, true));
  ASSERT_TRUE(fill_.Fill(snapshot_, kDialectPostgreSql));
  add = u"untouched";
  EXPECT_FALSE(table.BuildAlter(&add, queued_.column_changes, queued_.indexes, queued_.keys, queued_.drops, snapshot_,
                                true, nullptr));
  EXPECT_EQ(add, u"untouched");
}

// Calls CompareWithExisting directly because Queue does not expose the two flags. Going from 128
// to 64 characters reports narrowing, kQuietNarrowing silences that report but not the change
// itself, text to bit reports a non-standard change, and widening from 128 to 200 reports neither.
TEST_F(TableComparison, CallerFlagsForNarrowingAndNonStandardChanges) {
  struct Case {
    uint8_t type;
    uint16_t size;
    uint8_t flags;
    uint8_t stored_type;
    int32_t stored_length;
    bool non_standard;
    bool narrowing;
  };
  const Case cases[] = {
      {kSqlVarChar, 64, 0, kStoredTypeVarChar, 128, false, true},
      {kSqlVarChar, 64, SqlColumnDef::kQuietNarrowing, kStoredTypeVarChar, 128, false, false},
      {kSqlBit, 0, 0, kStoredTypeText, 16, true, false},
      {kSqlVarChar, 200, 0, kStoredTypeVarChar, 128, false, false},
  };
  for (const Case& c : cases) {
    SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
    // The stored column is nullable too, so adding kNullable keeps nullability out of the
    // comparison.
    Declare(table, 0, u"c", c.type, c.size, c.flags | SqlColumnDef::kNullable);
    fill_ = ExistingSchemaFill();
    fill_.AddTable(u"t");
    fill_.AddColumn(SqlServerColumn(u"t", u"c", c.stored_type, c.stored_length, true));
    ASSERT_TRUE(fill_.Fill(snapshot_, kDialectSqlServer));
    queued_ = ComparisonLists();
    std::u16string add;
    std::u16string drop;
    bool first_add = true;
    bool first_drop = true;
    // Both flags start false for each case, so a true value can only come from the comparison.
    bool non_standard = false;
    bool narrowing = false;
    EXPECT_TRUE(table.CompareWithExisting(add, queued_.column_changes, queued_.indexes, queued_.keys, drop, first_add,
                                          first_drop, snapshot_, false, false, nullptr, &non_standard, &narrowing));
    // The prefix is written even when no column is added. first_add, still true, is what tells a
    // caller that the text is no complete statement.
    EXPECT_EQ(add, u"ALTER TABLE t ADD ");
    EXPECT_TRUE(first_add);
    EXPECT_EQ(non_standard, c.non_standard);
    EXPECT_EQ(narrowing, c.narrowing);
  }
}

TEST_F(TableComparison, ChangedTypeRecreatesTheColumnIndex) {
  SqlTableDef table(1, kDialectSqlServer, u"t", false, false);
  Declare(table, 0, u"c", kSqlVarChar, 64, SqlColumnDef::kNullable | SqlColumnDef::kIndexed);
  fill_.AddTable(u"t");
  fill_.AddColumn(SqlServerColumn(u"t", u"c", kStoredTypeVarChar, 32, true));
  // The index is given by table and name only, and the name equals the one in the declared index's
  // CREATE INDEX. The drop, the type change and the new index land in three separate lists, so
  // they can be run in that order.
  fill_.AddIndex(u"t", u"i_t_c");
  EXPECT_TRUE(Queue(table, kDialectSqlServer, false));
  EXPECT_EQ(ComparedTexts(queued_.drops), std::vector<std::u16string>{u"DROP INDEX t.i_t_c"});
  EXPECT_EQ(ComparedTexts(queued_.column_changes),
            std::vector<std::u16string>{u"ALTER TABLE t ALTER COLUMN c VarChar(64) NULL"});
  EXPECT_EQ(ComparedTexts(queued_.indexes), std::vector<std::u16string>{u"CREATE INDEX i_t_c ON t(c)"});
}

TEST_F(TableComparison, KeysAndUniqueIndexesTheSnapshotHoldsQueueNothing) {
  SqlTableDef table(2, kDialectPostgreSql, u"t", false, true);
  Declare(table, 0, u"k", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey);
  Declare(table, 1, u"u", kSqlVarChar, 20, 0);
  ASSERT_TRUE(table.AddUniqueIndexColumn(1));
  fill_.AddTable(u"t");
  fill_.AddColumn(PostgresColumn(u"t", u"k", u"bigint", std::nullopt, false));
  // The length is 20 for 20 declared characters even with Unicode on; PostgreSQL counts characters
  // where SQL Server's nvarchar length counts bytes.
  fill_.AddColumn(PostgresColumn(u"t", u"u", u"character varying", 20, false));
  // Only names are stored for the key and the unique index, so pk_t and i_t_unique have to equal
  // the names derived from the table.
  fill_.AddConstraint(u"t", u"pk_t");
  fill_.AddIndex(u"t", u"i_t_unique");
  EXPECT_FALSE(Queue(table, kDialectPostgreSql));
  EXPECT_TRUE(queued_.Empty());
}

// PostgreSQL keeps plain names folded to lower case; a mixed-case declaration
// finds its stored table and columns.
TEST_F(TableComparison, PostgresUnchangedMixedCaseTableWithDefaultsQueuesNothing) {
  SqlTableDef table(6, kDialectPostgreSql, u"SchemaProbe", false, false);
  table.SetShortDateTime(true);
  Declare(table, 0, u"Amount", kSqlNumeric, 18, SqlColumnDef::kNullable).default_value = u"-5";
  Declare(table, 1, u"Owner", kSqlVarChar, 40, 0).default_value = u"O'Brien";
  // PostgreSQL has no one-byte integer, so a declared kSqlTinyInt has to match a stored smallint.
  Declare(table, 2, u"Small", kSqlTinyInt, 0, SqlColumnDef::kNullable).default_value = u"5";
  Declare(table, 3, u"At", kSqlTime, 0, SqlColumnDef::kNullable).default_value = u"10:00:00";
  Declare(table, 4, u"Blob", kSqlVarBinary, 16, SqlColumnDef::kNullable);
  Declare(table, 5, u"Flag", kSqlBit, 0, 0).default_value = u"1";
  fill_.AddTable(u"schemaprobe");
  // Stored defaults come back as PostgreSQL prints them, with quotes and a cast: '-5'::integer
  // must equal the declared -5, and '5'::smallint the declared 5. For the bit column, true must
  // equal the declared 1.
  const struct {
    const char16_t* name;
    const char16_t* data_type;
    std::optional<int32_t> length;
    bool nullable;
    const char16_t* default_text;
  } stored[] = {
      {u"amount", u"numeric", std::nullopt, true, u"'-5'::integer"},
      {u"owner", u"character varying", 40, false, u"'O''Brien'::character varying"},
      {u"small", u"smallint", std::nullopt, true, u"'5'::smallint"},
      {u"at", u"time without time zone", std::nullopt, true, u"'10:00:00'::time without time zone"},
      {u"blob", u"bytea", std::nullopt, true, nullptr},
      {u"flag", u"boolean", std::nullopt, false, u"true"},
  };
  for (const auto& s : stored) {
    StoredColumn column = PostgresColumn(u"schemaprobe", s.name, s.data_type, s.length, s.nullable);
    if (std::u16string_view(s.name) == u"amount") {
      column.precision = 18;
      column.scale = 0;
    }
    if (std::u16string_view(s.name) == u"small") column.precision = 16;
    if (s.default_text != nullptr) column.default_text = s.default_text;
    fill_.AddColumn(column);
  }
  EXPECT_FALSE(Queue(table, kDialectPostgreSql));
  // On failure this prints the first column change. The list is tested first because the stray
  // statement may sit in another list, and indexing an empty one would be invalid.
  EXPECT_TRUE(queued_.Empty()) << NSquemot::ToUtf8(queued_.column_changes.Empty() ? u"" : queued_.column_changes[0]);
}

// Type and nullability changes share one ALTER TABLE, while steps on the default are statements of
// their own. USING gives an explicit cast, without which PostgreSQL refuses conversions such as
// character varying to bigint.
TEST_F(TableComparison, PostgresColumnChanges) {
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t size;
    uint8_t flags;
    std::optional<std::u16string> declared_default;
    std::u16string previous_name;
    StoredColumn stored;
    std::vector<std::u16string> expected;
  };
  // Takes the column by value and returns it, so a stored default can be attached inside the
  // initializer of `cases`.
  auto with_default = [](StoredColumn column, std::u16string text) {
    column.default_text = std::move(text);
    return column;
  };
  const Case cases[] = {
      {"size and nullability",
       kSqlVarChar,
       64,
       0,
       std::nullopt,
       u"",
       PostgresColumn(u"t", u"c", u"character varying", 32, true),
       {u"ALTER TABLE t ALTER COLUMN c TYPE VarChar(64) USING c::VarChar(64), ALTER COLUMN c SET NOT NULL"}},
      {"nullability",
       kSqlVarChar,
       32,
       SqlColumnDef::kNullable,
       std::nullopt,
       u"",
       PostgresColumn(u"t", u"c", u"character varying", 32, false),
       {u"ALTER TABLE t ALTER COLUMN c DROP NOT NULL"}},
      {"changed default",
       kSqlVarChar,
       32,
       0,
       u"new",
       u"",
       with_default(PostgresColumn(u"t", u"c", u"character varying", 32, false), u"'old'::character varying"),
       {u"ALTER TABLE t ALTER COLUMN c DROP DEFAULT", u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 'new'"}},
      {"default no longer declared",
       kSqlVarChar,
       32,
       0,
       std::nullopt,
       u"",
       with_default(PostgresColumn(u"t", u"c", u"character varying", 32, false), u"'old'::character varying"),
       {u"ALTER TABLE t ALTER COLUMN c DROP DEFAULT"}},
      {"new default",
       kSqlBigInt,
       0,
       0,
       u"-1",
       u"",
       PostgresColumn(u"t", u"c", u"bigint", std::nullopt, false),
       {u"ALTER TABLE t ALTER COLUMN c SET DEFAULT -1"}},
      // The server would convert the old default to the new type, and
      // refuses when it cannot: drop it, change the type, set it again.
      {"type with a default",
       kSqlBigInt,
       0,
       0,
       u"0",
       u"",
       with_default(PostgresColumn(u"t", u"c", u"character varying", 10, false), u"'0'::character varying"),
       {u"ALTER TABLE t ALTER COLUMN c DROP DEFAULT", u"ALTER TABLE t ALTER COLUMN c TYPE BigInt USING c::BigInt",
        u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 0"}},
      {"rename",
       kSqlVarChar,
       32,
       0,
       std::nullopt,
       u"b",
       PostgresColumn(u"t", u"b", u"character varying", 32, false),
       {u"ALTER TABLE t RENAME COLUMN b TO c"}},
      {"integer to smallint",
       kSqlTinyInt,
       0,
       SqlColumnDef::kNullable,
       std::nullopt,
       u"",
       PostgresColumn(u"t", u"c", u"integer", std::nullopt, true),
       {u"ALTER TABLE t ALTER COLUMN c TYPE SmallInt USING c::SmallInt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SqlTableDef table(1, kDialectPostgreSql, u"t", false, false);
    SqlColumnDef& column = Declare(table, 0, u"c", c.type, c.size, c.flags);
    // An empty optional declares no default at all, which makes a stored default something to
    // drop.
    column.default_value = c.declared_default;
    column.previous_name = c.previous_name;
    fill_ = ExistingSchemaFill();
    fill_.AddTable(u"t");
    fill_.AddColumn(c.stored);
    queued_ = ComparisonLists();
    // Every case here expects a change; unchanged PostgreSQL columns are covered by the tests
    // above.
    EXPECT_TRUE(Queue(table, kDialectPostgreSql));
    EXPECT_EQ(ComparedTexts(queued_.column_changes), c.expected);
  }
}

}  // namespace
}  // namespace vantorel
