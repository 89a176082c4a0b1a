// Column definitions, ALTER COLUMN, erase values and the NULL fill of a
// field's column in both dialects.
#include "definitions/columns/column_definition.h"

#include <gtest/gtest.h>

#include "column_model.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::ColumnSpec;
using test_support::kPostgres;
using test_support::kSqlServer;

std::string Utf8(const std::u16string& text) { return NSquemot::ToUtf8(text); }

// The type each dialect writes; an empty variant means "as the plain form".
struct TypeRow {
  uint8_t data_type;
  uint32_t length;
  uint16_t scale;
  const char* sql_server;
  const char* sql_server_unicode;
  const char* sql_server_short;
  const char* postgres;
  const char* postgres_short;
};

// Imag and file expect the same text as varc of their length. Numb is the row whose scale shows,
// as in Numeric(12, 3); curr carries 19 and 4 and must still come out as plain Money.
const TypeRow kTypeRows[] = {
    {data_type::kNumKey, 0, 0, "BigInt", "", "", "BigInt", ""},
    {data_type::kChar, 3, 0, "Char(3)", "NChar(3)", "", "Char(3)", ""},
    {data_type::kVarc, 40, 0, "VarChar(40)", "NVarChar(40)", "", "VarChar(40)", ""},
    {data_type::kImag, 260, 0, "VarChar(260)", "NVarChar(260)", "", "VarChar(260)", ""},
    {data_type::kFile, 260, 0, "VarChar(260)", "NVarChar(260)", "", "VarChar(260)", ""},
    {data_type::kDate, 0, 0, "DateTime", "", "SmallDateTime", "TimeStamp", "Date"},
    {data_type::kTime, 0, 0, "DateTime", "", "", "TimeStamp", "Time"},
    {data_type::kNumb, 12, 3, "Numeric(12, 3)", "", "", "Numeric(12, 3)", ""},
    {data_type::kCurr, 19, 4, "Money", "", "", "Money", ""},
    {data_type::kBool, 0, 0, "Bit", "", "", "Boolean", ""},
    {data_type::kDateTime, 0, 0, "DateTime", "", "", "TimeStamp", ""},
    {data_type::kSizedBin, 16, 0, "Binary(16)", "", "", "Bytea", ""},
    {data_type::kText, 0, 0, "Text", "NText", "", "Text", ""},
    {data_type::kBin, 0, 0, "Image", "", "", "Bytea", ""},
};

// PostgreSQL is settled first and ignores unicode. On SQL Server a short form comes before a
// unicode one, though no row has both. With short types on, the date row gives SmallDateTime on
// SQL Server and Date on PostgreSQL, while the time row has no SQL Server short form and falls
// through to DateTime.
std::string ExpectedType(const TypeRow& row, uint8_t dialect, bool unicode, bool short_types) {
  if (dialect == kPostgres) return short_types && *row.postgres_short ? row.postgres_short : row.postgres;
  if (short_types && *row.sql_server_short) return row.sql_server_short;
  if (unicode && *row.sql_server_unicode) return row.sql_server_unicode;
  return row.sql_server;
}

// Tries two dialects, two unicode and two short-type settings, so eight combinations per row, and
// in each writes the same type once as NULL and once as NOT NULL.
TEST(ColumnDefinition, WritesEveryTypeInEveryDialectAndSetting) {
  for (const TypeRow& row : kTypeRows) {
    ColumnModel model;
    auto& nullable = model.Add(*model.root, {u"f_null", row.data_type, row.length, row.scale});
    // The trailing 0 clears the option flags the spec would otherwise default to; the field above
    // leaves them out and is expected to be NULL.
    auto& required = model.Add(*model.root, {u"f_req", row.data_type, row.length, row.scale, 0});
    for (uint8_t dialect : {kSqlServer, kPostgres}) {
      for (bool unicode : {false, true}) {
        for (bool short_types : {false, true}) {
          SCOPED_TRACE(testing::Message() << "type " << int{row.data_type} << " dialect " << int{dialect}
                                          << " unicodedb " << unicode << " usesmalldatetime " << short_types);
          const auto settings = ColumnModel::Settings(dialect, unicode, short_types);
          const std::string type = ExpectedType(row, dialect, unicode, short_types);
          std::u16string text;
          ASSERT_TRUE(AppendColumnDefinition(nullable, settings, dialect, text));
          EXPECT_EQ(Utf8(text), "f_null " + type + " NULL");
          // The writer appends to the text it is given, so the first definition has to go before
          // the second is written.
          text.clear();
          ASSERT_TRUE(AppendColumnDefinition(required, settings, dialect, text));
          EXPECT_EQ(Utf8(text), "f_req " + type + " NOT NULL");
        }
      }
    }
  }
}

// The nullable flag is set on the pdk, the psk and both owner keys and must lose to their being
// keys. The foreign key fdk1 carries the same flag and stays nullable, so the role decides and not
// the numeric key type.
TEST(ColumnDefinition, KeysAreNotNullWhateverNullableSays) {
  ColumnModel model;
  const auto settings = ColumnModel::Settings(kSqlServer);
  model.root_pdk->option_flags = option_flag::kNullable;
  model.child_psk->option_flags = option_flag::kNullable;
  auto& tak =
      model.Add(*model.child, {u"tak", data_type::kNumKey, 0, 0, option_flag::kNullable, 0, role_flag::kOwnerKey});
  auto& tdk =
      model.Add(*model.child, {u"tdk", data_type::kNumKey, 0, 0, option_flag::kNullable, 0, role_flag::kOwnerKey});
  auto& plain =
      model.Add(*model.child, {u"fdk1", data_type::kNumKey, 0, 0, option_flag::kNullable, 0, role_flag::kForeignKey});
  // tak and tdk are held by reference while further fields are added, so this loop relies on Add
  // leaving earlier fields where they are.
  for (DataFieldDefinition* field : {model.root_pdk, model.child_psk, &tak, &tdk}) {
    std::u16string text;
    ASSERT_TRUE(AppendColumnDefinition(*field, settings, kSqlServer, text));
    EXPECT_EQ(Utf8(text), Utf8(std::u16string(field->Name())) + " BigInt NOT NULL");
  }
  std::u16string text;
  ASSERT_TRUE(AppendColumnDefinition(plain, settings, kPostgres, text));
  EXPECT_EQ(Utf8(text), "fdk1 BigInt NULL");
}

// The last two arguments say whether the type and the nullability differ. SQL Server's ALTER
// COLUMN takes both together, and a statement without NOT NULL could turn the column nullable.
// PostgreSQL has a separate action for each and joins the two with a comma.
TEST(ColumnDefinition, AlterColumnRestatesOnSqlServerAndChangesOnlyWhatDiffersOnPostgres) {
  ColumnModel model;
  auto& field = model.Add(*model.root, {u"title", data_type::kVarc, 80, 0, 0});
  const auto settings = ColumnModel::Settings(kPostgres, true, false);
  // The settings name PostgreSQL with unicode on, yet the result is SQL Server text with NVarChar:
  // the dialect argument decides the form, and the unicode setting still counts.
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kSqlServer, true, true)),
            "ALTER TABLE rt_orders ALTER COLUMN title NVarChar(80) NOT NULL");
  // USING spells out the cast, since PostgreSQL refuses a type change that has no implicit or
  // assignment cast from the old type.
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kPostgres, true, false)),
            "ALTER TABLE rt_orders ALTER COLUMN title TYPE VarChar(80) USING title::VarChar(80)");
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kPostgres, false, true)),
            "ALTER TABLE rt_orders ALTER COLUMN title SET NOT NULL");
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kPostgres, true, true)),
            "ALTER TABLE rt_orders ALTER COLUMN title TYPE VarChar(80) USING title::VarChar(80), "
            "ALTER COLUMN title SET NOT NULL");
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kPostgres, false, false)), "");
  // The flag is now on, and the same arguments that gave SET NOT NULL give DROP NOT NULL: the
  // field's current state picks the action.
  field.option_flags = option_flag::kNullable;
  EXPECT_EQ(Utf8(BuildAlterColumn(field, settings, kPostgres, false, true)),
            "ALTER TABLE rt_orders ALTER COLUMN title DROP NOT NULL");
}

// The last argument adds the keyword: true gives a leading blank and DEFAULT, false the bare
// literal. In both dialects the apostrophe is doubled and the two trailing blanks stay inside the
// quotes; SQL Server adds the N prefix.
TEST(ColumnDefinition, DefaultClauseDoublesApostrophesAndKeepsTrailingBlanksOnPostgres) {
  ColumnModel model;
  auto& field = model.Add(*model.root, {u"note", data_type::kVarc, 30});
  field.value_spec = ParsedValue::FromText(u"it's  ");
  std::u16string text;
  AppendDefaultSql(field, ColumnModel::Settings(kSqlServer), text, true);
  EXPECT_EQ(Utf8(text), " DEFAULT N'it''s  '");
  text.clear();
  AppendDefaultSql(field, ColumnModel::Settings(kPostgres), text, false);
  EXPECT_EQ(Utf8(text), "'it''s  '");
  // monostate stands for no default: nothing is appended, not even the keyword that true asks for.
  field.value_spec = std::monostate{};
  text.clear();
  AppendDefaultSql(field, ColumnModel::Settings(kPostgres), text, true);
  EXPECT_EQ(Utf8(text), "");
}

struct EraseRow {
  const char* name;
  uint8_t data_type;
  uint8_t option_flags;
  std::optional<ParsedValue> default_value;
  std::optional<ParsedValue> erase_value;
  const char* sql_server;
  const char* postgres;        // long date and time types
  const char* postgres_short;  // with usesmalldatetime; empty: as postgres
};

// An erase value wins even on a nullable field. Otherwise a default is used if the field is not
// nullable or is also required; the last row is nullable with default d and expects NULL. A field
// that is not nullable and has no default gets the empty value of its type, such as 0, '' or
// '1900-01-01'.
TEST(EraseValue, FollowsEraseValueThenDefaultThenTypeThenNull) {
  // Half past twelve on the base date. Where the time column is a TimeStamp the date part must be
  // written too, giving '1900-01-01 12:30:00.0'; SQL Server and the short Time form take
  // '12:30:00.0'.
  const ValueTimestamp noon{1900, 1, 1, 12, 30, 0, 0};
  // Empty binary is 0x on SQL Server and a cast literal on PostgreSQL, whose doubled backslash is
  // C++ escaping for a single one.
  const EraseRow rows[] = {
      {"erase value wins", data_type::kNumKey, 0, ParsedValue::FromInteger(5), ParsedValue::FromInteger(-1), "-1", "-1",
       ""},
      {"erase value even when nullable", data_type::kVarc, option_flag::kNullable, std::nullopt,
       ParsedValue::FromText(u"x'y"), "N'x''y'", "'x''y'", ""},
      {"not null with default", data_type::kBool, 0, ParsedValue::FromBool(true), std::nullopt, "1", "true", ""},
      {"required nullable with default", data_type::kVarc, option_flag::kNullable | option_flag::kRequired,
       ParsedValue::FromText(u"n/a"), std::nullopt, "N'n/a'", "'n/a'", ""},
      {"num-key", data_type::kNumKey, 0, std::nullopt, std::nullopt, "0", "0", ""},
      {"numb", data_type::kNumb, 0, std::nullopt, std::nullopt, "0", "0", ""},
      {"curr", data_type::kCurr, 0, std::nullopt, std::nullopt, "0", "0", ""},
      {"bool", data_type::kBool, 0, std::nullopt, std::nullopt, "0", "false", ""},
      {"date", data_type::kDate, 0, std::nullopt, std::nullopt, "'1900-01-01'", "'1900-01-01'", ""},
      {"time", data_type::kTime, 0, std::nullopt, std::nullopt, "'00:00:00'", "'1900-01-01 00:00:00'", "'00:00:00'"},
      {"time erase value", data_type::kTime, option_flag::kNullable, std::nullopt, ParsedValue::FromTimestamp(noon),
       "'12:30:00.0'", "'1900-01-01 12:30:00.0'", "'12:30:00.0'"},
      {"datetime", data_type::kDateTime, 0, std::nullopt, std::nullopt, "'1900-01-01 00:00:00'",
       "'1900-01-01 00:00:00'", ""},
      {"char", data_type::kChar, 0, std::nullopt, std::nullopt, "''", "''", ""},
      {"varc", data_type::kVarc, 0, std::nullopt, std::nullopt, "''", "''", ""},
      {"imag", data_type::kImag, 0, std::nullopt, std::nullopt, "''", "''", ""},
      {"file", data_type::kFile, 0, std::nullopt, std::nullopt, "''", "''", ""},
      {"text", data_type::kText, 0, std::nullopt, std::nullopt, "''", "''", ""},
      {"sbin", data_type::kSizedBin, 0, std::nullopt, std::nullopt, "0x", "'\\x'::bytea", ""},
      {"bin", data_type::kBin, 0, std::nullopt, std::nullopt, "0x", "'\\x'::bytea", ""},
      {"nullable", data_type::kVarc, option_flag::kNullable, ParsedValue::FromText(u"d"), std::nullopt, "NULL", "NULL",
       ""},
  };
  for (const EraseRow& row : rows) {
    SCOPED_TRACE(row.name);
    ColumnModel model;
    auto& field = model.Add(*model.root, {u"f", row.data_type, 10, 0, row.option_flags});
    if (row.default_value) field.value_spec = *row.default_value;
    // Assigned as an optional, so a row without one leaves the field with no erase value.
    field.erase_value = row.erase_value;
    std::u16string text;
    AppendEraseValueSql(field, ColumnModel::Settings(kSqlServer), text);
    EXPECT_EQ(Utf8(text), row.sql_server);
    text.clear();
    AppendEraseValueSql(field, ColumnModel::Settings(kPostgres), text);
    EXPECT_EQ(Utf8(text), row.postgres);
    text.clear();
    AppendEraseValueSql(field, ColumnModel::Settings(kPostgres, false, true), text);
    EXPECT_EQ(Utf8(text), *row.postgres_short ? row.postgres_short : row.postgres);
  }
}

// Walks the fallback from the weakest source to the strongest: the target's default 7, then its
// erase value 9, then the attached field's own 3.
TEST(EraseValue, AttachedFieldUsesItsOwnEraseValueElseAsksItsTarget) {
  ColumnModel model;
  auto& target = model.Add(*model.root, {u"amount", data_type::kNumKey, 0, 0, 0});
  target.value_spec = ParsedValue::FromInteger(7);
  auto& attached_node = model.orders_builder.Attached(*model.root, 20);
  auto& shown = model.orders_builder.AttachedField(attached_node, 300, target);
  const auto settings = ColumnModel::Settings(kPostgres);
  std::u16string text;
  AppendEraseValueSql(shown, settings, text);
  EXPECT_EQ(Utf8(text), "7");
  // Set after the field was attached, so the answer has to be read from the target at the time of
  // the call.
  target.erase_value = ParsedValue::FromInteger(9);
  text.clear();
  AppendEraseValueSql(shown, settings, text);
  EXPECT_EQ(Utf8(text), "9");
  shown.erase_value = ParsedValue::FromInteger(3);
  text.clear();
  AppendEraseValueSql(shown, settings, text);
  EXPECT_EQ(Utf8(text), "3");
}

// Starts from a field that qualifies except for the setting, then turns that on and breaks one
// condition at a time; a refusal is empty text.
TEST(NullFill, FillsOnlyAFieldTheServerDoesNotFillWhenAllowedAndDefaulted) {
  ColumnModel model;
  auto& field = model.Add(*model.root, {u"state", data_type::kVarc, 10, 0, 0});
  field.value_spec = ParsedValue::FromText(u"o'k");
  auto settings = ColumnModel::Settings(kPostgres);
  EXPECT_EQ(Utf8(BuildNullFill(field, settings, kPostgres)), "");
  settings.allow_null_replace = true;
  EXPECT_EQ(Utf8(BuildNullFill(field, settings, kPostgres)), "UPDATE rt_orders SET state = 'o''k' WHERE state IS NULL");
  settings.main_dialect = kSqlServer;
  EXPECT_EQ(Utf8(BuildNullFill(field, settings, kSqlServer)),
            "UPDATE dbo.rt_orders SET state = N'o''k' WHERE state IS NULL");
  // Assigned rather than added, so each flag is shown to block the fill alone.
  for (uint8_t option : {option_flag::kRequired, option_flag::kAuthor}) {
    field.option_flags = option;
    EXPECT_EQ(Utf8(BuildNullFill(field, settings, kSqlServer)), "") << int{option};
  }
  field.option_flags = 0;
  field.system_flags = system_flag::kLastAuthor;
  EXPECT_EQ(Utf8(BuildNullFill(field, settings, kSqlServer)), "");
  field.system_flags = 0;
  // Both flag sets are zero again here, so the missing default is the one reason left for the
  // empty text: there is no value to put in place of NULL.
  field.value_spec = std::monostate{};
  EXPECT_EQ(Utf8(BuildNullFill(field, settings, kSqlServer)), "");
}

}  // namespace
}  // namespace vantorel
