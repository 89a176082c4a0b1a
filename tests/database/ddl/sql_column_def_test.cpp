/*
 * Pins the SQL text that one column contributes to a CREATE TABLE, and which members a column copy
 * takes over. The rendering cases go through a helper that sets up a one-column table, writes the
 * column's members straight into it and collects the appended text. AppendDefinition takes no
 * dialect argument, so the dialect has to come from the table that owns the column. For that
 * reason each case is rendered from a fresh table per dialect.
 */
#include "database/ddl/sql_column_def.h"

#include <gtest/gtest.h>

#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// The rows below are filled by position, so reordering these fields silently shifts the flags:
// four neighbouring bools would still compile in the wrong order.
struct DefinitionCase {
  const char* what;
  uint8_t type_code;
  uint16_t size;
  uint8_t flags;
  std::optional<std::u16string> default_value;
  bool unicode;
  bool without_default;
  bool type_only;
  bool short_date_time;
  std::u16string sql_server;
  std::u16string postgres;
};

// The table lives only for this call, which is enough because the text is returned by value. It is
// built with one column, so Column(0) exists without a call to AddColumns.
std::u16string Definition(uint8_t dialect, const DefinitionCase& c) {
  SqlTableDef table(1, dialect, u"t", false, false);
  SqlColumnDef& column = table.Column(0);
  column.name = u"c";
  column.type_code = c.type_code;
  column.size = c.size;
  column.flags = c.flags;
  column.default_value = c.default_value;
  std::u16string text;
  column.AppendDefinition(text, c.unicode, c.without_default, c.type_only, c.short_date_time);
  return text;
}

TEST(SqlColumnDef, DefinitionsOfBothDialects) {
  using C = SqlColumnDef;
  // A default follows the column type: "1" on a Bit is written as 1 for SQL Server but as true for
  // PostgreSQL, while O'Brien on a Char is quoted with its inner quote doubled. The type-only row
  // has identity, nullability and a default of 5 set, and still yields just "c BigInt".
  const DefinitionCase cases[] = {
      {"numeric always scale 0",
       kSqlNumeric,
       18,
       0,
       {},
       true,
       false,
       false,
       false,
       u"c Numeric(18, 0) NOT NULL",
       u"c Numeric(18, 0) NOT NULL"},
      {"unicode varchar",
       kSqlVarChar,
       50,
       C::kNullable,
       {},
       true,
       false,
       false,
       false,
       u"c NVarChar(50) NULL",
       u"c VarChar(50) NULL"},
      {"ansi varchar in a unicode table",
       kSqlVarChar,
       50,
       C::kNotUnicode,
       {},
       true,
       false,
       false,
       false,
       u"c VarChar(50) NOT NULL",
       u"c VarChar(50) NOT NULL"},
      {"bit default", kSqlBit, 0, 0, u"1", true, false, false, false, u"c Bit NOT NULL DEFAULT 1",
       u"c Boolean NOT NULL DEFAULT true"},
      {"varchar default", kSqlVarChar, 10, C::kNullable, u"abc", false, false, false, false,
       u"c VarChar(10) NULL DEFAULT 'abc'", u"c VarChar(10) NULL DEFAULT 'abc'"},
      {"quote in a default", kSqlChar, 20, 0, u"O'Brien", false, false, false, false,
       u"c Char(20) NOT NULL DEFAULT 'O''Brien'", u"c Char(20) NOT NULL DEFAULT 'O''Brien'"},
      {"identity",
       kSqlBigInt,
       0,
       C::kIdentity | C::kPrimaryKey,
       {},
       true,
       false,
       false,
       false,
       u"c BigInt IDENTITY NOT NULL",
       u"c BigInt GENERATED ALWAYS AS IDENTITY NOT NULL"},
      {"without default", kSqlMoney, 0, 0, u"0", true, true, false, false, u"c Money NOT NULL", u"c Money NOT NULL"},
      {"type only", kSqlBigInt, 0, C::kIdentity | C::kNullable, u"5", true, false, true, false, u"c BigInt",
       u"c BigInt"},
      {"short date", kSqlDate, 0, C::kNullable, {}, true, false, false, true, u"c SmallDateTime NULL", u"c Date NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Definition(kDialectSqlServer, c), c.sql_server);
    EXPECT_EQ(Definition(kDialectPostgreSql, c), c.postgres);
  }
}

TEST(SqlColumnDef, IdentityIsLeftOutForAnotherDialect) {
  // Dialect 3 is neither of the two named ones. The identity clause has no spelling there and is
  // omitted, while the rest of the definition is still written.
  SqlTableDef table(1, 3, u"t", false, false);
  SqlColumnDef& column = table.Column(0);
  column.name = u"id";
  column.flags = SqlColumnDef::kIdentity;
  std::u16string text;
  column.AppendDefinition(text, true, false, false, false);
  // No type code was assigned above, so BigInt here also pins the type a fresh column starts with.
  EXPECT_EQ(text, u"id BigInt NOT NULL");
}

TEST(SqlColumnDef, CopyFromKeepsPreviousNameAndGroup) {
  SqlTableDef source(2, kDialectSqlServer, u"s", true, false);
  SqlColumnDef& from = source.Column(0);
  from.name = u"a";
  from.previous_name = u"old_a";
  from.default_value = u"x";
  from.type_code = kSqlChar;
  from.size = 4;
  // With all eight bits set, a copy that masked out some flag would be noticed.
  from.flags = 0xFF;
  from.foreign_key_group = 2;
  from.referenced_column = &source.Column(1);

  SqlTableDef target(1, kDialectPostgreSql, u"t", false, false);
  SqlColumnDef& to = target.Column(0);
  // These differ from the source's old_a and 2, so the last two expectations can tell a kept value
  // from a copied one.
  to.previous_name = u"kept";
  to.foreign_key_group = 7;
  to.CopyFrom(from);
  EXPECT_EQ(to.name, u"a");
  EXPECT_EQ(to.default_value, u"x");
  EXPECT_EQ(to.type_code, kSqlChar);
  EXPECT_EQ(to.size, 4);
  EXPECT_EQ(to.flags, 0xFF);
  // The copied column still sits in target but now points at source, so source has to outlive its
  // use. Here it does, being declared first and destroyed last.
  EXPECT_EQ(to.table, &source);
  EXPECT_EQ(to.referenced_column, &source.Column(1));
  EXPECT_EQ(to.previous_name, u"kept");
  EXPECT_EQ(to.foreign_key_group, 7);
}

}  // namespace
}  // namespace vantorel
