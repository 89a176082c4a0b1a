/*
 * Compares the SQL texts for dropping and setting defaults, altering columns and renaming them
 * with complete expected strings, for SQL Server, PostgreSQL and an unknown dialect; no database
 * is involved. Each test fills a table of pairs whose first half is the builder's result, so all
 * builders of a table have run before ExpectTexts compares the first pair. Because whole strings
 * are compared, a change of spacing or keyword case in a builder fails here as well.
 */
#include "database/ddl/column_change_statements.h"

#include <gtest/gtest.h>

#include "database/ddl/sql_column_def.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// Stands for a dialect that is neither of the two. Defaults then yield a text without the
// dialect's own clause and a rename yields an empty one, so a non-empty result does not show that
// the dialect was recognised.
constexpr uint8_t kUnknownDialect = kDialectUnknown;

struct TextCase {
  std::u16string built;
  std::u16string expected;
};

void ExpectTexts(const std::vector<TextCase>& cases) {
  // EXPECT_EQ lets the remaining pairs run after a mismatch. Failures all point at this line, so
  // the printed strings identify the case.
  for (const TextCase& c : cases) EXPECT_EQ(c.built, c.expected);
}

SqlColumnDef ColumnOfType(uint8_t type_code) {
  SqlColumnDef column;
  column.name = u"c";
  column.type_code = type_code;
  return column;
}

TEST(ColumnChangeStatements, DropDefault) {
  // SQL Server keeps a default as a named constraint and drops it by that name. PostgreSQL drops
  // it by column, so the third argument leaves no trace there.
  ExpectTexts({
      {BuildDropDefault(kDialectSqlServer, u"t", u"df__t__c__1234", u"c"),
       u"ALTER TABLE t DROP CONSTRAINT df__t__c__1234"},
      {BuildDropDefault(kDialectPostgreSql, u"t", u"character varying", u"c"),
       u"ALTER TABLE t ALTER COLUMN c DROP DEFAULT"},
      {BuildDropDefault(kUnknownDialect, u"t", u"d", u"c"), u"ALTER TABLE t"},
  });
}

TEST(ColumnChangeStatements, SetDefault) {
  const SqlColumnDef numeric = ColumnOfType(kSqlNumeric);
  const SqlColumnDef text = ColumnOfType(kSqlVarChar);
  const SqlColumnDef bit = ColumnOfType(kSqlBit);
  // The column's type decides how the value is written: numbers go in bare, text is quoted with
  // inner quotes doubled, and a bit of 1 becomes true for PostgreSQL, which does not take an
  // integer as a boolean default.
  ExpectTexts({
      {BuildSetDefault(kDialectSqlServer, u"t", u"c", u"6", &numeric), u"ALTER TABLE t ADD DEFAULT 6 FOR c"},
      {BuildSetDefault(kDialectPostgreSql, u"t", u"c", u"6", &numeric), u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 6"},
      {BuildSetDefault(kUnknownDialect, u"t", u"c", u"6", &numeric), u"ALTER TABLE t ADD DEFAULT 6"},
      {BuildSetDefault(kDialectSqlServer, u"t", u"c", u"O'Brien", &text),
       u"ALTER TABLE t ADD DEFAULT 'O''Brien' FOR c"},
      {BuildSetDefault(kDialectPostgreSql, u"t", u"c", u"O'Brien", &text),
       u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 'O''Brien'"},
      {BuildSetDefault(kDialectSqlServer, u"t", u"c", u"1", &bit), u"ALTER TABLE t ADD DEFAULT 1 FOR c"},
      {BuildSetDefault(kDialectPostgreSql, u"t", u"c", u"1", &bit), u"ALTER TABLE t ALTER COLUMN c SET DEFAULT true"},
      // Without a column the value is an expression of the caller's.
      {BuildSetDefault(kDialectSqlServer, u"t", u"c", u"getdate()", nullptr),
       u"ALTER TABLE t ADD DEFAULT getdate() FOR c"},
      {BuildSetDefault(kDialectPostgreSql, u"t", u"c", u"LOCALTIMESTAMP", nullptr),
       u"ALTER TABLE t ALTER COLUMN c SET DEFAULT LOCALTIMESTAMP"},
  });
}

TEST(ColumnChangeStatements, AlterColumn) {
  // For PostgreSQL an empty type leaves out the TYPE clause and nullopt leaves nullability alone,
  // while false gives SET NOT NULL and true DROP NOT NULL. The USING cast is needed for changes
  // PostgreSQL will not convert by itself, such as text to BigInt.
  ExpectTexts({
      {BuildAlterColumn(u"t", u"c VarChar(64) NOT NULL"), u"ALTER TABLE t ALTER COLUMN c VarChar(64) NOT NULL"},
      {BuildAlterColumnPostgres(u"t", u"c", u"VarChar(64)", false),
       u"ALTER TABLE t ALTER COLUMN c TYPE VarChar(64) USING c::VarChar(64), ALTER COLUMN c SET NOT NULL"},
      {BuildAlterColumnPostgres(u"t", u"c", u"Numeric(18, 0)", true),
       u"ALTER TABLE t ALTER COLUMN c TYPE Numeric(18, 0) USING c::Numeric(18, 0), ALTER COLUMN c DROP NOT NULL"},
      {BuildAlterColumnPostgres(u"t", u"c", u"BigInt", std::nullopt),
       u"ALTER TABLE t ALTER COLUMN c TYPE BigInt USING c::BigInt"},
      {BuildAlterColumnPostgres(u"t", u"c", u"", false), u"ALTER TABLE t ALTER COLUMN c SET NOT NULL"},
      {BuildAlterColumnPostgres(u"t", u"c", u"", true), u"ALTER TABLE t ALTER COLUMN c DROP NOT NULL"},
  });
}

TEST(ColumnChangeStatements, RenameColumn) {
  // sp_rename takes names as string literals, so b' is written 't.b''' with the quote doubled.
  // Quoting in PostgreSQL also stops case folding, which is why WITH has to come out as "with" in
  // lower case.
  ExpectTexts({
      {BuildRenameColumn(kDialectSqlServer, u"t", u"b", u"c"), u"EXEC sp_rename 't.b', 'c', 'COLUMN'"},
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"b", u"c"), u"ALTER TABLE t RENAME COLUMN b TO c"},
      {BuildRenameColumn(kUnknownDialect, u"t", u"b", u"c"), u""},
      // A quote cannot end sp_rename's literals.
      {BuildRenameColumn(kDialectSqlServer, u"t", u"b'", u"c"), u"EXEC sp_rename 't.b''', 'c', 'COLUMN'"},
      // A previous name PostgreSQL reserves exists only as created quoted:
      // unquoted, the rename is a syntax error. The first and the last word
      // of the list, one in capitals, and names that only contain one.
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"array", u"arr"), u"ALTER TABLE t RENAME COLUMN \"array\" TO arr"},
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"all", u"a"), u"ALTER TABLE t RENAME COLUMN \"all\" TO a"},
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"WITH", u"w"), u"ALTER TABLE t RENAME COLUMN \"with\" TO w"},
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"arrays", u"a"), u"ALTER TABLE t RENAME COLUMN arrays TO a"},
      {BuildRenameColumn(kDialectPostgreSql, u"t", u"my_user", u"u"), u"ALTER TABLE t RENAME COLUMN my_user TO u"},
      {BuildRenameColumn(kDialectSqlServer, u"t", u"array", u"arr"), u"EXEC sp_rename 't.array', 'arr', 'COLUMN'"},
  });
}

}  // namespace
}  // namespace vantorel
