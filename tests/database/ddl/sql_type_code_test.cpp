/*
 * Checks the functions that turn a column's type code into SQL text: the type name, the DEFAULT
 * clause and the test of whether a default fits its type. Each test runs a table of cases, with a
 * separate expected text wherever the dialects differ. The last two functions belong together: a
 * numeric default that is not a plain number is refused by IsValidDefault, and AppendDefaultClause
 * still writes it only as a quoted literal.
 */
#include "database/ddl/sql_type_code.h"

#include <gtest/gtest.h>

#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// Belongs to neither named dialect and so reaches the fallback names, which follow SQL Server for
// dates, Bit and TinyInt but have no N forms and use Image for binary data.
constexpr uint8_t kOtherDialect = 3;

std::u16string TypeName(uint8_t dialect, uint8_t code, uint16_t size, uint16_t scale, bool unicode,
                        bool short_date_time) {
  // The text starts with two characters to show that the name is appended and what was there is
  // kept; substr(2) takes them off again.
  std::u16string text = u"x ";
  AppendSqlTypeName(dialect, text, code, size, scale, unicode, short_date_time);
  return text.substr(2);
}

TEST(SqlTypeCode, TypeNamesOfEveryDialect) {
  struct Case {
    uint8_t code;
    uint16_t size;
    uint16_t scale;
    bool unicode;
    bool short_date_time;
    std::u16string sql_server;
    std::u16string postgres;
    std::u16string other;
  };
  // The unicode flag matters only on SQL Server, where it gives NChar, NVarChar and NText. The
  // short date flag changes kSqlDate and kSqlTime but not kSqlDateTime: on PostgreSQL kSqlTime is
  // Time with it and TimeStamp without. Codes 11 and 250 append nothing in any dialect.
  const Case cases[] = {
      {kSqlBigInt, 0, 0, true, false, u"BigInt", u"BigInt", u"BigInt"},
      {kSqlChar, 10, 0, true, false, u"NChar(10)", u"Char(10)", u"Char(10)"},
      {kSqlChar, 10, 0, false, false, u"Char(10)", u"Char(10)", u"Char(10)"},
      {kSqlVarChar, 50, 0, true, false, u"NVarChar(50)", u"VarChar(50)", u"VarChar(50)"},
      {kSqlVarChar, 50, 0, false, false, u"VarChar(50)", u"VarChar(50)", u"VarChar(50)"},
      {kSqlImageReference, 260, 0, true, false, u"NVarChar(260)", u"VarChar(260)", u"VarChar(260)"},
      {kSqlFileReference, 260, 0, false, false, u"VarChar(260)", u"VarChar(260)", u"VarChar(260)"},
      {kSqlDate, 0, 0, true, true, u"SmallDateTime", u"Date", u"SmallDateTime"},
      {kSqlDate, 0, 0, true, false, u"DateTime", u"TimeStamp", u"DateTime"},
      {kSqlTime, 0, 0, true, true, u"DateTime", u"Time", u"DateTime"},
      {kSqlTime, 0, 0, true, false, u"DateTime", u"TimeStamp", u"DateTime"},
      {kSqlNumeric, 18, 0, true, false, u"Numeric(18, 0)", u"Numeric(18, 0)", u"Numeric(18, 0)"},
      {kSqlNumeric, 12, 4, true, false, u"Numeric(12, 4)", u"Numeric(12, 4)", u"Numeric(12, 4)"},
      {kSqlMoney, 0, 0, true, false, u"Money", u"Money", u"Money"},
      {kSqlBit, 0, 0, true, false, u"Bit", u"Boolean", u"Bit"},
      {kSqlDateTime, 0, 0, true, true, u"DateTime", u"TimeStamp", u"DateTime"},
      {11, 5, 0, true, false, u"", u"", u""},
      {250, 5, 0, true, false, u"", u"", u""},
      {kSqlTinyInt, 0, 0, true, false, u"TinyInt", u"SmallInt", u"TinyInt"},
      {kSqlVarBinary, 16, 0, true, false, u"VarBinary(16)", u"Bytea", u"Image"},
      {kSqlBinary, 65535, 0, true, false, u"Binary(65535)", u"Bytea", u"Image"},
      {kSqlText, 0, 0, true, false, u"NText", u"Text", u"Text"},
      {kSqlText, 0, 0, false, false, u"Text", u"Text", u"Text"},
      {kSqlImage, 0, 0, true, false, u"Image", u"Bytea", u"Image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TypeName(kDialectSqlServer, c.code, c.size, c.scale, c.unicode, c.short_date_time), c.sql_server);
    EXPECT_EQ(TypeName(kDialectPostgreSql, c.code, c.size, c.scale, c.unicode, c.short_date_time), c.postgres);
    EXPECT_EQ(TypeName(kOtherDialect, c.code, c.size, c.scale, c.unicode, c.short_date_time), c.other);
  }
}

TEST(SqlTypeCode, DefaultClauses) {
  struct Case {
    uint8_t code;
    std::u16string value;
    std::u16string sql_server;
    std::u16string postgres;
  };
  // The clause brings its own leading space, so it can follow a type name directly. A Bit default
  // becomes true or false on PostgreSQL, where the column is Boolean and does not take an integer
  // default. Quotes inside a literal are doubled: 1') -- becomes '1'') --', and the literal ends
  // only at the last quote.
  const Case cases[] = {
      {kSqlBigInt, u"-42", u" DEFAULT -42", u" DEFAULT -42"},
      {kSqlNumeric, u"12.50", u" DEFAULT 12.50", u" DEFAULT 12.50"},
      {kSqlMoney, u".5", u" DEFAULT .5", u" DEFAULT .5"},
      {kSqlBit, u"1", u" DEFAULT 1", u" DEFAULT true"},
      {kSqlBit, u"0", u" DEFAULT 0", u" DEFAULT false"},
      {kSqlVarChar, u"abc", u" DEFAULT 'abc'", u" DEFAULT 'abc'"},
      {kSqlVarChar, u"O'Brien", u" DEFAULT 'O''Brien'", u" DEFAULT 'O''Brien'"},
      {kSqlVarChar, u"", u" DEFAULT ''", u" DEFAULT ''"},
      {kSqlDate, u"2020-01-01", u" DEFAULT '2020-01-01'", u" DEFAULT '2020-01-01'"},
      // A numeric default that is not a number never reaches the text bare.
      {kSqlBigInt, u"0; DROP TABLE t", u" DEFAULT '0; DROP TABLE t'", u" DEFAULT '0; DROP TABLE t'"},
      {kSqlMoney, u"1') --", u" DEFAULT '1'') --'", u" DEFAULT '1'') --'"},
  };
  for (const auto& c : cases) {
    std::u16string sql_server;
    AppendDefaultClause(kDialectSqlServer, sql_server, c.code, c.value);
    EXPECT_EQ(sql_server, c.sql_server);
    std::u16string postgres;
    AppendDefaultClause(kDialectPostgreSql, postgres, c.code, c.value);
    EXPECT_EQ(postgres, c.postgres);
  }
}

TEST(SqlTypeCode, NumericDefaultsMustBeNumbers) {
  struct Case {
    uint8_t code;
    std::u16string value;
    bool valid;
  };
  // A BigInt takes an optional sign and digits. Numeric also allows one decimal point with a digit
  // on at least one side, so "5." and "-.5" pass and "." fails; exponents, hex and trailing spaces
  // are refused. Text types accept a value with a quote, because the clause doubles it.
  const Case cases[] = {
      {kSqlBigInt, u"0", true},          {kSqlBigInt, u"+7", true},
      {kSqlBigInt, u"-12", true},        {kSqlBigInt, u"1.5", false},
      {kSqlBigInt, u"", false},          {kSqlBigInt, u"-", false},
      {kSqlBigInt, u"1 ", false},        {kSqlNumeric, u"3.14", true},
      {kSqlNumeric, u"-.5", true},       {kSqlNumeric, u"5.", true},
      {kSqlNumeric, u".", false},        {kSqlNumeric, u"1e5", false},
      {kSqlMoney, u"0x10", false},       {kSqlBit, u"1", true},
      {kSqlBit, u"-1", false},           {kSqlBit, u"true", false},
      {kSqlVarChar, u"any'thing", true}, {kSqlText, u"", true},
  };
  for (const auto& c : cases) {
    // The cast makes the code print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(IsValidDefault(c.code, c.value), c.valid) << int(c.code);
  }
}

}  // namespace
}  // namespace vantorel
