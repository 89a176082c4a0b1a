// Indexing a snapshot, its lookups and the stored-text comparison, on
// snapshots filled without a database.
#include "database/schema/existing_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema_fill.h"
#include "foundation/crypto/string_key_hash.h"

namespace vantorel {
namespace {

// A stored column of SQL Server (a type code) or PostgreSQL (a data_type).
StoredColumn Column(std::u16string table, std::u16string column, uint8_t code) {
  StoredColumn stored;
  stored.table = std::move(table);
  stored.column = std::move(column);
  stored.type_code = code;
  return stored;
}

// Picked over the other overload when the third argument is a type name. The code starts as
// kStoredTypeUnknown, so a known code seen after the fill must have come from data_type.
StoredColumn Column(std::u16string table, std::u16string column, std::u16string data_type) {
  StoredColumn stored = Column(std::move(table), std::move(column), kStoredTypeUnknown);
  stored.data_type = std::move(data_type);
  return stored;
}

// Takes the column by value, lets `change` edit that copy through a reference and returns it. A
// test can thus set a few fields inside the AddColumn call without naming a variable.
template <typename Change>
StoredColumn With(StoredColumn column, Change change) {
  change(column);
  return column;
}

std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// A text of `count` characters whose every 4000-character row differs.
std::u16string LongText(size_t count) {
  std::u16string text;
  // i / 4000 moves the alphabet on by one more letter in each row: character 0 is 'a', character
  // 4000 is (1 + 4000) % 26 = 23, an 'x', and character 8000 is (2 + 8000) % 26 = 20, a 'u'. Rows
  // compared in the wrong order therefore do not match.
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(u'a' + (i / 4000 + i) % 26));
  return text;
}

TEST(ExistingSchemaTest, AnEmptySnapshotFindsNothing) {
  ExistingSchema schema;
  EXPECT_EQ(schema.dialect, 0);
  // Indexing succeeds although no row set was filled, and the lookups below miss instead of
  // reading rows.
  EXPECT_TRUE(schema.BuildIndex());
  EXPECT_EQ(schema.FindProcedure(u"p"), ExistingSchema::kNotFound);
  EXPECT_EQ(schema.FindColumn({u"t", u"c"}), ExistingSchema::kNotFound);
  // A null table name in the key is a plain miss too.
  EXPECT_EQ(schema.FindIndex({nullptr, u"i"}), ExistingSchema::kNotFound);
}

// The 11000 characters split into rows of 4000, 4000 and 3000. With the procedures in the order
// they were added, a_first is row 0, p_long rows 1 to 3, z_last row 4 and the second p_long row 5.
TEST(ExistingSchemaTest, ATextOfThreeRowsIsOneGroupFoundAtItsFirstRow) {
  ExistingSchemaFill fill;
  fill.AddProcedure(u"a_first", u"short");
  fill.AddProcedure(u"p_long", LongText(11000));
  fill.AddProcedure(u"z_last", u"also short");
  fill.AddProcedure(u"p_long", u"a later group of the same name");
  ExistingSchema schema;
  ASSERT_TRUE(fill.Fill(schema, kDialectSqlServer));

  const ColumnBufferSet& rows = *schema.procedures;
  ASSERT_EQ(rows.rows, 6u);
  EXPECT_EQ(schema.FindProcedure(u"p_long"), 1u);  // the first group wins
  // The value is the number of rows of the same text still to follow, so it counts down 2, 1, 0
  // and a text of one row has 0.
  EXPECT_EQ(rows.continuation[1], 2);
  EXPECT_EQ(rows.continuation[2], 1);
  EXPECT_EQ(rows.continuation[3], 0);
  EXPECT_EQ(rows.continuation[5], 0);
  // A lookup gives a row position, not the number of the object: z_last is the third procedure but
  // starts at row 4.
  EXPECT_EQ(schema.FindProcedure(u"z_last"), 4u);
  EXPECT_EQ(schema.FindProcedure(u"P_LONG"), ExistingSchema::kNotFound);  // keys are exact
  // The comparison gets only the first row of the group and has to reach the other two through the
  // continuation counts.
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(rows, 1, LongText(11000), 0));
}

TEST(ExistingSchemaTest, EveryMapFindsItsObject) {
  ExistingSchemaFill fill;
  fill.AddProcedure(u"p", u"create procedure p as select 1");
  fill.AddFunction(u"f", u"create function f() returns int as begin return 1 end");
  fill.AddView(u"v", u"create view v as select 1 as a");
  fill.AddTable(u"t");
  fill.AddTable(u"u");
  fill.AddColumn(With(Column(u"t", u"id", kStoredTypeInt), [](StoredColumn& c) {
    c.length = 4;
    c.nullable = false;
    c.identity = true;
  }));
  fill.AddColumn(With(Column(u"u", u"id", kStoredTypeInt), [](StoredColumn& c) { c.length = 4; }));
  fill.AddConstraint(u"t", u"pk_t");
  fill.AddIndex(u"t", u"i_t_a");
  // The same index name on two tables is no duplicate, because indexes are keyed by table and name
  // together. Columns work alike, with `id` in both t and u.
  fill.AddIndex(u"u", u"i_t_a");
  ExistingSchema schema;
  ASSERT_TRUE(fill.Fill(schema, kDialectSqlServer));

  EXPECT_EQ(schema.FindProcedure(u"p"), 0u);
  EXPECT_EQ(schema.FindFunction(u"f"), 0u);
  EXPECT_EQ(schema.FindView(u"v"), 0u);
  EXPECT_EQ(schema.FindTable(u"u"), 1u);
  // A constraint is found by its own name alone, without its table.
  EXPECT_EQ(schema.FindConstraint(u"pk_t"), 0u);
  EXPECT_EQ(schema.FindColumn({u"u", u"id"}), 1u);
  EXPECT_EQ(schema.FindIndex({u"u", u"i_t_a"}), 1u);
  // A name that is only the beginning of a stored one does not match.
  EXPECT_EQ(schema.FindIndex({u"u", u"i_t"}), ExistingSchema::kNotFound);
  // Each kind of object has its own map, so a function's name is not found among the procedures.
  EXPECT_EQ(schema.FindProcedure(u"f"), ExistingSchema::kNotFound);
  EXPECT_EQ(schema.columns->type_code[0], kStoredTypeInt);
  EXPECT_EQ(schema.columns->identity[0], 1);
  // Marks are 0 after a fill.
  EXPECT_EQ(schema.indexes->mark[1], 0);

  // Clear has to empty the maps along with the row sets. A position left in a map would point into
  // rows that are gone.
  schema.Clear();
  EXPECT_EQ(schema.dialect, 0);
  EXPECT_EQ(schema.tables, nullptr);
  EXPECT_EQ(schema.FindTable(u"t"), ExistingSchema::kNotFound);
  EXPECT_EQ(schema.FindIndex({u"t", u"i_t_a"}), ExistingSchema::kNotFound);
}

// The 4500 characters of b's default take two rows, 4000 and 500, so a is row 0, b rows 1 and 2,
// and c moves to row 3.
TEST(ExistingSchemaTest, AMultiRowDefaultIsOneColumn) {
  ExistingSchemaFill fill;
  fill.AddColumn(With(Column(u"t", u"a", kStoredTypeInt), [](StoredColumn& c) { c.default_text = u"(0)"; }));
  fill.AddColumn(With(Column(u"t", u"b", kStoredTypeText), [](StoredColumn& c) { c.default_text = LongText(4500); }));
  fill.AddColumn(Column(u"t", u"c", kStoredTypeInt));
  ExistingSchema schema;
  ASSERT_TRUE(fill.Fill(schema, kDialectSqlServer));
  const ColumnBufferSet& rows = *schema.columns;
  ASSERT_EQ(rows.rows, 4u);
  EXPECT_EQ(schema.FindColumn({u"t", u"b"}), 1u);
  EXPECT_EQ(schema.FindColumn({u"t", u"c"}), 3u);
  EXPECT_EQ(rows.continuation[1], 1);
  EXPECT_EQ(rows.has_default[1], 1);
  // Column c has no default, which shows as a NULL indicator rather than as an empty text.
  EXPECT_EQ(rows.has_default_indicator[3], SQL_NULL_DATA);
  // Default texts are compared by the same function as routine texts, here on the column rows.
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(rows, 1, LongText(4500), 0));
}

TEST(ExistingSchemaTest, PostgresTypesGetTheirCodesAndLengths) {
  struct Case {
    std::u16string data_type;
    // Length and precision go into the stored column as they are, and an empty one stays unset.
    std::optional<int32_t> length;
    std::optional<uint8_t> precision;
    uint8_t code;
    // Empty means that the stored length must be NULL, not 0.
    std::optional<int32_t> stored_length;
  };
  // Integer types get their size in bytes, and text types without a length get 1, while a given
  // length such as 40000 is kept. The last case shows that type names match exactly: "Integer" is
  // unknown although "integer" is not.
  const Case cases[] = {
      {u"integer", {}, 32, kStoredTypeInt, 4},
      {u"smallint", {}, 16, kStoredTypeSmallInt, 2},
      {u"bigint", {}, 64, kStoredTypeBigInt, 8},
      {u"real", {}, 24, kStoredTypeReal, 3},
      {u"double precision", {}, 53, kStoredTypeFloat, 7},
      {u"character varying", {}, {}, kStoredTypeVarChar, 1},
      {u"character varying", 40000, {}, kStoredTypeVarChar, 40000},
      {u"character", 10, {}, kStoredTypeChar, 10},
      {u"text", {}, {}, kStoredTypeText, 1},
      {u"bytea", {}, {}, kStoredTypeImage, 1},
      {u"boolean", {}, {}, kStoredTypeBit, 1},
      {u"numeric", {}, 18, kStoredTypeNumeric, 1},
      {u"timestamp without time zone", {}, {}, kStoredTypeDateTime, {}},
      {u"timestamp with time zone", {}, {}, kStoredTypeTimestamp, {}},
      {u"time without time zone", {}, {}, kStoredTypeTime, {}},
      {u"time with time zone", {}, {}, kStoredTypeTimeWithZone, {}},
      {u"date", {}, {}, kStoredTypeSmallDateTime, {}},
      {u"uuid", {}, {}, kStoredTypeUniqueIdentifier, {}},
      {u"money", {}, {}, kStoredTypeMoney, {}},
      {u"name", 63, {}, kStoredTypeNVarChar, 63},
      {u"xml", {}, {}, kStoredTypeXml, {}},
      {u"tsquery", {}, {}, kStoredTypeTsQuery, {}},
      {u"oid", {}, 32, kStoredTypeOid, {}},
      {u"Integer", {}, 32, kStoredTypeUnknown, {}},
  };
  for (const Case& test : cases) {
    ExistingSchemaFill fill;
    fill.AddColumn(With(Column(u"t", u"c", test.data_type), [&](StoredColumn& c) {
      c.length = test.length;
      c.precision = test.precision;
    }));
    ExistingSchema schema;
    // Narrows each UTF-16 unit to a char for the failure message, which loses nothing as the type
    // names here are ASCII.
    const std::string label(test.data_type.begin(), test.data_type.end());
    // Fill reports an unknown type by returning false but still leaves the rows in place, so the
    // checks below run for that case as well.
    EXPECT_EQ(fill.Fill(schema, kDialectPostgreSql), test.code != kStoredTypeUnknown) << label;
    const ColumnBufferSet& rows = *schema.columns;
    EXPECT_EQ(rows.type_code[0], test.code) << label;
    // An unknown type is stored as the code kStoredTypeUnknown, never as NULL.
    EXPECT_NE(rows.type_code_indicator[0], SQL_NULL_DATA) << label;
    if (test.stored_length) {
      EXPECT_NE(rows.length_indicator[0], SQL_NULL_DATA) << label;
      EXPECT_EQ(rows.length[0], *test.stored_length) << label;
    } else {
      EXPECT_EQ(rows.length_indicator[0], SQL_NULL_DATA) << label;
    }
  }
}

// One unknown type makes Fill return false, yet the index is complete: the unknown column itself
// is found, and the column after it still gets its code and length.
TEST(ExistingSchemaTest, AnUnknownPostgresTypeLeavesTheOtherColumnsIndexed) {
  ExistingSchemaFill fill;
  fill.AddColumn(With(Column(u"t", u"a", u"integer"), [](StoredColumn& c) { c.precision = 32; }));
  fill.AddColumn(Column(u"t", u"r", u"int4range"));
  fill.AddColumn(With(Column(u"t", u"v", u"character varying"), [](StoredColumn& c) { c.length = 50; }));
  ExistingSchema schema;
  EXPECT_FALSE(fill.Fill(schema, kDialectPostgreSql));
  EXPECT_EQ(schema.FindColumn({u"t", u"a"}), 0u);
  EXPECT_EQ(schema.FindColumn({u"t", u"r"}), 1u);
  EXPECT_EQ(schema.FindColumn({u"t", u"v"}), 2u);
  EXPECT_EQ(schema.columns->type_code[0], kStoredTypeInt);
  EXPECT_EQ(schema.columns->type_code[1], kStoredTypeUnknown);
  EXPECT_EQ(schema.columns->type_code[2], kStoredTypeVarChar);
  EXPECT_EQ(schema.columns->length[2], 50);
}

TEST(ExistingSchemaTest, SqlServerCodesAreKeptAsRead) {
  ExistingSchemaFill fill;
  fill.AddColumn(With(Column(u"t", u"a", kStoredTypeNVarChar), [](StoredColumn& c) {
    // The type name contradicts the code on purpose. For SQL Server the code must win, and the
    // length of 100 must not become the 4 of an integer.
    c.data_type = u"integer";
    c.length = 100;
  }));
  ExistingSchema schema;
  EXPECT_TRUE(fill.Fill(schema, kDialectSqlServer));
  EXPECT_EQ(schema.columns->type_code[0], kStoredTypeNVarChar);
  EXPECT_EQ(schema.columns->length[0], 100);
}

TEST(ExistingSchemaTest, StoredTextComparison) {
  struct Case {
    const char* label;
    std::u16string stored;
    std::u16string generated;
    // Passed on as the last argument of IsSameRoutineText.
    uint32_t skip;
    bool same;
  };
  const std::u16string long_text = LongText(9000);
  std::u16string long_changed = long_text;
  // Position 4500 lies in the second row (4000 to 7999) and 8999 is the last character of the
  // third, so a comparison that stopped after an earlier row would wrongly find these texts equal.
  long_changed[4500] = u'#';
  std::u16string long_last_changed = long_text;
  long_last_changed[8999] = u'#';
  // With skip 0 the stored text may be equal or exactly two longer, by one pair of parentheses:
  // "(select 1)" has 10 characters against 8. One longer (9) or three longer (11) is a difference.
  // With skip 1 one or two pairs are accepted, but a text without a pair is not.
  const Case cases[] = {
      {"equal", u"select 1", u"select 1", 0, true},
      {"different", u"select 1", u"select 2", 0, false},
      {"one longer", u"select 1;", u"select 1", 0, false},
      {"wrapped once", u"(select 1)", u"select 1", 0, true},
      {"wrapped, other inside", u"(select 2)", u"select 1", 0, false},
      {"three longer", u"(select 1);", u"select 1", 0, false},
      {"doubled parentheses with skip 1", u"((0))", u"0", 1, true},
      {"single parentheses with skip 1", u"(0)", u"0", 1, true},
      {"skip 1, no wrapper", u"0", u"0", 1, false},
      {"empty", u"", u"", 0, true},
      {"long equal", long_text, long_text, 0, true},
      {"long middle row differs", long_text, long_changed, 0, false},
      {"long last row differs", long_text, long_last_changed, 0, false},
      {"long shorter", long_text, long_text.substr(0, 8999), 0, false},
      {"long wrapped", u"(" + long_text + u")", long_text, 0, true},
      {"exactly one row", Repeat(u'x', 4000), Repeat(u'x', 4000), 0, true},
      {"one row and one character", Repeat(u'x', 4001), Repeat(u'x', 4001), 0, true},
  };
  for (const Case& test : cases) {
    ExistingSchemaFill fill;
    // Puts another view at row 0, so that v starts at row 1 and the comparison has to begin at the
    // row it is given.
    fill.AddView(u"a", u"before");
    fill.AddView(u"v", test.stored);
    ExistingSchema schema;
    ASSERT_TRUE(fill.Fill(schema, kDialectSqlServer));
    EXPECT_EQ(ExistingSchema::IsSameRoutineText(*schema.views, schema.FindView(u"v"), test.generated, test.skip),
              test.same)
        << test.label;
  }
}

TEST(ExistingSchemaTest, TheSkipAppliesToTheFirstRowOnly) {
  const std::u16string text = LongText(5000);
  ExistingSchemaFill fill;
  // The stored default has 5002 characters in rows of 4000 and 1002. Leaving out one character of
  // the second row as well would break the match with the 5000 characters of `text`.
  fill.AddColumn(
      With(Column(u"t", u"d", kStoredTypeText), [&](StoredColumn& c) { c.default_text = u"(" + text + u")"; }));
  ExistingSchema schema;
  ASSERT_TRUE(fill.Fill(schema, kDialectSqlServer));
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(*schema.columns, 0, text, 1));
  // After the opening parenthesis the stored text goes on with 'a', while the shortened text
  // starts with 'b', so the skip must not swallow a real character.
  EXPECT_FALSE(ExistingSchema::IsSameRoutineText(*schema.columns, 0, text.substr(1), 1));
}

TEST(ExistingSchemaTest, PairKeysRunOneStateOverBothNamesAndComplementIt) {
  // The pair hashes like the joined names, complemented. Where one name ends and the other begins
  // does not enter the hash, so {"tablec", "olumn"} collides with this key and only the comparison
  // of keys tells them apart.
  const uint64_t expected = ~NSquemot::HashKey(std::u16string_view(u"tablecolumn"));
  EXPECT_EQ(SchemaNamePairHash{}({u"table", u"column"}), static_cast<size_t>(expected));
}

}  // namespace
}  // namespace vantorel
