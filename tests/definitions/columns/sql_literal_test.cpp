// Literals of typed values (defaults, erase values) and of set-metadata
// texts, in both dialects and with and without the short date types.
#include <gtest/gtest.h>

#include "column_model.h"
#include "definitions/columns/set_metadata_literal.h"
#include "definitions/columns/sql_value_literal.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::kPostgres;
using test_support::kSqlServer;

// Expected literals; an empty short form means "as the long form".
struct LiteralRow {
  const char* name;
  uint8_t data_type;
  // Passed on as the last argument of AppendSqlValueLiteral. For kNumb it goes with the kind of
  // value held: 42 as an integer is written "42", while -2.5 as a double gets six decimals,
  // "-2.500000".
  bool fractional;
  ParsedValue value;
  const char* sql_server;
  // Expected when short_types is on. Because empty falls back to the long form, a row cannot ask
  // for a literal that is empty in the short form only.
  const char* sql_server_short;
  const char* postgres;
  const char* postgres_short;
};

// The last argument is the whole fraction of the second in nanoseconds, so 5000000 is 5 ms and is
// written ".005". The time rows pass 1900-01-01 as their date, which is the date the long
// PostgreSQL form shows.
ParsedValue At(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
               uint32_t nanoseconds) {
  return ParsedValue::FromTimestamp({year, month, day, hour, minute, second, nanoseconds});
}

// Only the PostgreSQL date and time literals change with short_types: the long form carries a full
// timestamp, the short one the bare date or time. Types without a literal, the two binary ones and
// the unknown code 77, must append nothing at all.
TEST(SqlValueLiteral, WritesEveryTypeInBothDialects) {
  // Fractions lose their trailing zeros but keep at least one digit: 500000000 ns gives ".5" and 0
  // gives ".0". In the rounding row 999999600 ns is 999999.6 microseconds, which rounds to a full
  // second on PostgreSQL and turns 23:59:59 into midnight of the next day; SQL Server keeps
  // ".9999996". The num-key value -9000000000 does not fit in 32 bits, so a narrower path would
  // change it. In texts each apostrophe is doubled and trailing blanks stay.
  const LiteralRow rows[] = {
      {"num-key", data_type::kNumKey, false, ParsedValue::FromInteger(-9000000000), "-9000000000", "", "-9000000000",
       ""},
      {"numb whole", data_type::kNumb, false, ParsedValue::FromInteger(42), "42", "", "42", ""},
      {"numb fractional", data_type::kNumb, true, ParsedValue::FromDouble(-2.5), "-2.500000", "", "-2.500000", ""},
      {"curr fractional", data_type::kCurr, true, ParsedValue::FromDouble(1234.125), "1234.125000", "", "1234.125000",
       ""},
      {"date", data_type::kDate, false, At(2024, 5, 1, 0, 0, 0, 0), "'2024-05-01'", "", "'2024-05-01 00:00:00.0'",
       "'2024-05-01'"},
      {"time 5 ms", data_type::kTime, false, At(1900, 1, 1, 8, 5, 9, 5000000), "'08:05:09.005'", "",
       "'1900-01-01 08:05:09.005'", "'08:05:09.005'"},
      {"time 500 ms", data_type::kTime, false, At(1900, 1, 1, 23, 0, 0, 500000000), "'23:00:00.5'", "",
       "'1900-01-01 23:00:00.5'", "'23:00:00.5'"},
      // PostgreSQL keeps microseconds: 1 ns is stored as no fraction.
      {"time 1 ns", data_type::kTime, false, At(1900, 1, 1, 0, 0, 1, 1), "'00:00:01.000000001'", "",
       "'1900-01-01 00:00:01.0'", "'00:00:01.0'"},
      {"datetime zero fraction", data_type::kDateTime, false, At(2023, 12, 31, 7, 8, 9, 0), "'2023-12-31 07:08:09.0'",
       "", "'2023-12-31 07:08:09.0'", ""},
      {"datetime 5 ms", data_type::kDateTime, false, At(2023, 12, 31, 7, 8, 9, 5000000), "'2023-12-31 07:08:09.005'",
       "", "'2023-12-31 07:08:09.005'", ""},
      {"datetime 1 ns", data_type::kDateTime, false, At(2023, 12, 31, 7, 8, 9, 1), "'2023-12-31 07:08:09.000000001'",
       "", "'2023-12-31 07:08:09.0'", ""},
      // Rounding to microseconds carries into the next day and year.
      {"datetime rounds up", data_type::kDateTime, false, At(2023, 12, 31, 23, 59, 59, 999999600),
       "'2023-12-31 23:59:59.9999996'", "", "'2024-01-01 00:00:00.0'", ""},
      {"bool true", data_type::kBool, false, ParsedValue::FromBool(true), "1", "", "true", ""},
      {"bool false", data_type::kBool, false, ParsedValue::FromBool(false), "0", "", "false", ""},
      {"varc apostrophe and blanks", data_type::kVarc, false, ParsedValue::FromText(u"O'Neil  "), "N'O''Neil  '", "",
       "'O''Neil  '", ""},
      {"char", data_type::kChar, false, ParsedValue::FromText(u"ab"), "N'ab'", "", "'ab'", ""},
      {"imag", data_type::kImag, false, ParsedValue::FromText(u"a.png"), "N'a.png'", "", "'a.png'", ""},
      {"file", data_type::kFile, false, ParsedValue::FromText(u"b.pdf"), "N'b.pdf'", "", "'b.pdf'", ""},
      {"text", data_type::kText, false, ParsedValue::FromText(u"\u010d''"), "N'\u010d'''''", "", "'\u010d'''''", ""},
      {"sbin", data_type::kSizedBin, false, ParsedValue(), "", "", "", ""},
      {"bin", data_type::kBin, false, ParsedValue(), "", "", "", ""},
      {"unknown code", 77, false, ParsedValue::FromInteger(1), "", "", "", ""},
  };
  for (const LiteralRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto literal = [&](uint8_t dialect, bool short_types) {
      // The leading "=" shows that the literal is appended: a function that overwrote the text
      // would lose its own first character to substr(1), so "42" would come back as "2". For the
      // rows that expect nothing, the "=" alone must remain.
      std::u16string text = u"=";
      AppendSqlValueLiteral(dialect, short_types, text, row.value, row.data_type, row.fractional);
      return NSquemot::ToUtf8(text.substr(1));
    };
    EXPECT_EQ(literal(kSqlServer, false), row.sql_server);
    // The first character decides: a zero there means the short form is empty, and the long form
    // is expected again.
    EXPECT_EQ(literal(kSqlServer, true), *row.sql_server_short ? row.sql_server_short : row.sql_server);
    EXPECT_EQ(literal(kPostgres, false), row.postgres);
    EXPECT_EQ(literal(kPostgres, true), *row.postgres_short ? row.postgres_short : row.postgres);
  }
}

// One set-metadata case: the text, and the literal in each dialect (null:
// refused).
struct MetaRow {
  const char* name;
  // Members a row leaves out take the ColumnSpec defaults, so {name, type} alone is a nullable
  // field of length 0. Being nullable does not excuse bad text: "12a" is still refused, and only
  // an empty value becomes NULL.
  test_support::ColumnSpec field;
  // Matters for empty text on a field that is not nullable; the other rows leave it unset.
  std::optional<ParsedValue> default_value;
  std::u16string value;
  const char* sql_server;
  const char* postgres;
};

// Numbers are written without quotes and exactly as typed, "-12.50" and ".5" included, so only
// digits with one leading sign and one point may pass. Dates and times are parsed and written
// anew: "2024-5-1" becomes '2024-05-01'. A date drops a time after it, a time takes the part after
// the T and needs hours and minutes, and a datetime needs the T and all parts down to the minute.
TEST(SetMetadataLiteral, AcceptsAndRewritesOnlyWhatFitsTheField) {
  // Spelled out in the rows with empty text, where the flag picks the outcome: NULL if nullable,
  // else the field's default, else refusal. Two rows differ: a varc that is not nullable takes the
  // empty string '', and the nullable owner key is refused.
  constexpr uint8_t kNull = option_flag::kNullable;
  // Length cuts a varc, "abcdefgh" at 5 giving 'abcde', but not a text field, whose length of 3
  // leaves "abcdef'" whole. Binary fields take no text; their one accepted value is the empty one
  // on a nullable field.
  const MetaRow rows[] = {
      {"number with sign and point", {u"f", data_type::kNumb, 10, 2}, {}, u"-12.50", "-12.50", "-12.50"},
      {"num-key digits", {u"f", data_type::kNumKey}, {}, u"123", "123", "123"},
      {"curr", {u"f", data_type::kCurr, 19, 4}, {}, u".5", ".5", ".5"},
      {"two points", {u"f", data_type::kNumb, 10, 2}, {}, u"1.2.3", nullptr, nullptr},
      {"a letter", {u"f", data_type::kNumb, 10, 2}, {}, u"12a", nullptr, nullptr},
      {"second sign", {u"f", data_type::kNumKey}, {}, u"-1-2", nullptr, nullptr},
      {"sign alone", {u"f", data_type::kNumKey}, {}, u"-", nullptr, nullptr},
      {"injection as number", {u"f", data_type::kNumKey}, {}, u"1; DROP TABLE x", nullptr, nullptr},
      {"date", {u"f", data_type::kDate}, {}, u"2024-5-1", "'2024-05-01'", "'2024-05-01 00:00:00.0'"},
      {"date with time after it",
       {u"f", data_type::kDate},
       {},
       u"2024-05-01T10:00",
       "'2024-05-01'",
       "'2024-05-01 00:00:00.0'"},
      {"date without day", {u"f", data_type::kDate}, {}, u"2024-05", nullptr, nullptr},
      {"time two parts", {u"f", data_type::kTime}, {}, u"7:05", "'07:05:00.0'", "'1900-01-01 07:05:00.0'"},
      {"time with fraction", {u"f", data_type::kTime}, {}, u"07:05:03.25", "'07:05:03.25'", "'1900-01-01 07:05:03.25'"},
      {"time from date and time",
       {u"f", data_type::kTime},
       {},
       u"2024-05-01T10:30",
       "'10:30:00.0'",
       "'1900-01-01 10:30:00.0'"},
      {"time one part", {u"f", data_type::kTime}, {}, u"10", nullptr, nullptr},
      {"time from date alone", {u"f", data_type::kTime}, {}, u"2024-05-01", nullptr, nullptr},
      {"datetime five parts",
       {u"f", data_type::kDateTime},
       {},
       u"2024-05-01T10:30",
       "'2024-05-01 10:30:00.0'",
       "'2024-05-01 10:30:00.0'"},
      {"datetime with fraction",
       {u"f", data_type::kDateTime},
       {},
       u"2024-05-01T10:30:15.005",
       "'2024-05-01 10:30:15.005'",
       "'2024-05-01 10:30:15.005'"},
      {"datetime four parts", {u"f", data_type::kDateTime}, {}, u"2024-05-01T10", nullptr, nullptr},
      {"datetime with a blank for T", {u"f", data_type::kDateTime}, {}, u"2024-05-01 10:30", nullptr, nullptr},
      {"bool TRUE", {u"f", data_type::kBool}, {}, u"TRUE", "1", "true"},
      {"bool fAlSe", {u"f", data_type::kBool}, {}, u"fAlSe", "0", "false"},
      {"bool yes", {u"f", data_type::kBool}, {}, u"yes", nullptr, nullptr},
      {"varc cut to length", {u"f", data_type::kVarc, 5}, {}, u"abcdefgh", "N'abcde'", "'abcde'"},
      {"char with apostrophe", {u"f", data_type::kChar, 10}, {}, u"it's", "N'it''s'", "'it''s'"},
      {"text not cut", {u"f", data_type::kText, 3}, {}, u"abcdef'", "N'abcdef'''", "'abcdef'''"},
      {"empty varc on not null", {u"f", data_type::kVarc, 5, 0, 0}, {}, u"", "N''", "''"},
      {"empty on nullable", {u"f", data_type::kNumKey, 0, 0, kNull}, {}, u"", "NULL", "NULL"},
      {"empty on not null with default",
       {u"f", data_type::kBool, 0, 0, 0},
       ParsedValue::FromBool(true),
       u"",
       "1",
       "true"},
      {"empty on not null without default", {u"f", data_type::kDate, 0, 0, 0}, {}, u"", nullptr, nullptr},
      {"empty on nullable tak",
       {u"tak", data_type::kNumKey, 0, 0, kNull, 0, role_flag::kOwnerKey},
       {},
       u"",
       nullptr,
       nullptr},
      {"binary text", {u"f", data_type::kBin, 0, 0, kNull}, {}, u"0x00", nullptr, nullptr},
      {"empty binary on nullable", {u"f", data_type::kSizedBin, 8, 0, kNull}, {}, u"", "NULL", "NULL"},
      {"empty binary on not null", {u"f", data_type::kSizedBin, 8, 0, 0}, {}, u"", nullptr, nullptr},
  };
  for (const MetaRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new model for each row keeps the fields, nearly all named "f", from piling up in one
    // array.
    ColumnModel model;
    auto& field = model.Add(*model.child, row.field);
    // Without a default in the row, value_spec stays as the model builder made it. The row "empty
    // on not null without default" relies on that counting as no default.
    if (row.default_value) field.value_spec = *row.default_value;
    for (uint8_t dialect : {kSqlServer, kPostgres}) {
      const char* expected = dialect == kSqlServer ? row.sql_server : row.postgres;
      // The text starts with something in it, so that both outcomes can be checked against what
      // was there before the call.
      std::u16string text = u"f = ";
      const bool accepted = AppendSqlLiteral(field, ColumnModel::Settings(dialect), text, row.value);
      // A wrong verdict ends the whole test, so the rows after it are not tried; a wrong text
      // below is reported and the loop goes on.
      ASSERT_EQ(accepted, expected != nullptr) << "dialect " << int{dialect};
      // On refusal the text must still be exactly "f = ", with no half-written literal left behind
      // it.
      EXPECT_EQ(NSquemot::ToUtf8(text), std::string("f = ") + (expected ? expected : "")) << "dialect " << int{dialect};
    }
  }
}

// The counterpart of the "time two parts" row above: the same kind of text and dialect, but with
// the short types on.
TEST(SetMetadataLiteral, ShortTimeTypesOnPostgresTakeTheBareTime) {
  ColumnModel model;
  auto& field = model.Add(*model.root, {u"f", data_type::kTime});
  std::u16string text;
  // The third argument of Settings is usesmalldatetime. With it off, PostgreSQL would get
  // '1900-01-01 07:05:00.0' for this text.
  ASSERT_TRUE(AppendSqlLiteral(field, ColumnModel::Settings(kPostgres, false, true), text, u"07:05"));
  EXPECT_EQ(NSquemot::ToUtf8(text), "'07:05:00.0'");
}

}  // namespace
}  // namespace vantorel
