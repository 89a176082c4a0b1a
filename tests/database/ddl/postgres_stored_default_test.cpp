/*
 * Pins the text PostgresStoredDefault gives for a type code, a declared value and the short date
 * and time flag, without asking a server. One table holds inputs and expected texts, and one loop
 * compares them. The texts must match to the character, since the same value can be written in
 * several ways.
 */
#include "database/ddl/postgres_stored_default.h"

#include <gtest/gtest.h>

#include "database/ddl/sql_type_code.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// What PostgreSQL 15 answers as information_schema.columns.column_default
// for a column declared with the DEFAULT clause of the value.
TEST(PostgresStoredDefault, IsTheServersRenderingOfTheDeclaredValue) {
  struct Case {
    uint8_t type_code;
    std::u16string value;
    // Turns a date or time column's cast from timestamp into date or time; the other types here
    // leave it false.
    bool short_date_time;
    std::u16string stored;
  };
  // The cast on a number follows the literal, not the column: -1 on a BigInt column is an integer,
  // and 2147483648, one past the integer range, a bigint. Leading zeros go, so 007 becomes 7, but
  // 1.50 keeps its scale while seconds of 05.250 become 05.25. Binary values are the UTF-8 bytes
  // in hex: U+00E9 gives c3a9.
  const Case cases[] = {
      {kSqlBigInt, u"0", false, u"0"},
      {kSqlBigInt, u"007", false, u"7"},
      {kSqlBigInt, u"-1", false, u"'-1'::integer"},
      {kSqlBigInt, u"-0", false, u"0"},
      {kSqlBigInt, u"+5", false, u"(+ 5)"},
      {kSqlBigInt, u"2147483647", false, u"2147483647"},
      {kSqlBigInt, u"2147483648", false, u"'2147483648'::bigint"},
      {kSqlBigInt, u"-2147483648", false, u"'-2147483648'::integer"},
      {kSqlBigInt, u"-10000000000", false, u"'-10000000000'::bigint"},
      {kSqlNumeric, u"5", false, u"5"},
      {kSqlNumeric, u"-5", false, u"'-5'::integer"},
      {kSqlNumeric, u"1.50", false, u"1.50"},
      {kSqlNumeric, u".5", false, u"0.5"},
      {kSqlNumeric, u"5.", false, u"'5'::numeric"},
      {kSqlNumeric, u"-1.5", false, u"'-1.5'::numeric"},
      {kSqlNumeric, u"-0.0", false, u"0.0"},
      {kSqlNumeric, u"+1.5", false, u"(+ 1.5)"},
      {kSqlNumeric, u"99999999999999999999", false, u"'99999999999999999999'::numeric"},
      {kSqlMoney, u"0", false, u"0"},
      {kSqlMoney, u"007.50", false, u"7.50"},
      {kSqlMoney, u"-2", false, u"'-2'::integer"},
      {kSqlBit, u"1", false, u"true"},
      {kSqlBit, u"0", false, u"false"},
      {kSqlChar, u"abc", false, u"'abc'::bpchar"},
      {kSqlVarChar, u"O'Brien", false, u"'O''Brien'::character varying"},
      {kSqlVarChar, u"", false, u"''::character varying"},
      {kSqlFileReference, u"x", false, u"'x'::character varying"},
      {kSqlText, u"text'q", false, u"'text''q'::text"},
      {kSqlTinyInt, u"5", false, u"'5'::smallint"},
      {kSqlTinyInt, u"007", false, u"'7'::smallint"},
      {kSqlTinyInt, u"-5", false, u"'-5'::smallint"},
      {kSqlVarBinary, u"x", false, u"'\\x78'::bytea"},
      {kSqlImage, u"\u00e9", false, u"'\\xc3a9'::bytea"},
      {kSqlDate, u"2020-01-01", true, u"'2020-01-01'::date"},
      {kSqlDate, u"2020-1-2 10:00", true, u"'2020-01-02'::date"},
      {kSqlDate, u"2020-01-01 10:00:00", false, u"'2020-01-01 10:00:00'::timestamp without time zone"},
      {kSqlDateTime, u"2020-1-2", false, u"'2020-01-02 00:00:00'::timestamp without time zone"},
      {kSqlDateTime, u"2020-01-02T03:04:05.250", false, u"'2020-01-02 03:04:05.25'::timestamp without time zone"},
      {kSqlTime, u"10:00", true, u"'10:00:00'::time without time zone"},
      {kSqlTime, u"2020-01-01 10:00:00", false, u"'2020-01-01 10:00:00'::timestamp without time zone"},
      // A value the simple ISO forms do not cover stays as written.
      {kSqlDateTime, u"now", false, u"'now'::timestamp without time zone"},
  };
  for (const Case& c : cases) {
    // The value is converted to UTF-8 for the message because a narrow stream does not print
    // UTF-16 text.
    EXPECT_EQ(PostgresStoredDefault(c.type_code, c.value, c.short_date_time), c.stored)
        << "type " << +c.type_code << " value " << NSquemot::ToUtf8(c.value);
  }
}

}  // namespace
}  // namespace vantorel
