// The comparison of a field with the column a snapshot holds: type,
// default and nullability flags in both dialects.
#include "definitions/columns/column_comparison.h"

#include <gtest/gtest.h>

#include "column_model.h"
#include "database/schema/existing_schema_fill.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::kPostgres;
using test_support::kSqlServer;

// A varc(10) field "title" against one stored column.
struct DecisionRow {
  const char* name;
  // The declared length is 10 in each row, so 5 stands for a widened column, 20 for a narrowed one
  // and 10 for no change of length.
  int32_t stored_length;
  bool stored_nullable;
  const char16_t* sql_server_default;  // stored text, null: none
  const char16_t* postgres_default;
  const char16_t* declared_default;  // null: none
  bool declared_nullable;
  // Expected result as a bit mask; the two servers differ only in the row that widens a column and
  // keeps its default.
  uint8_t sql_server;
  uint8_t postgres;
};

// Puts the single stored column into a snapshot of its own and compares the field with it. The
// column must be added before Fill, which builds the snapshot for the given dialect.
uint8_t Compare(const DataFieldDefinition& field, uint8_t dialect, const StoredColumn& column,
                bool short_types = false) {
  ExistingSchemaFill fill;
  fill.AddColumn(column);
  ExistingSchema snapshot;
  EXPECT_TRUE(fill.Fill(snapshot, dialect));
  // The snapshot holds one column, so its row is 0.
  const uint32_t row = 0;
  return CompareWithExistingColumn(field, ColumnModel::Settings(dialect, false, short_types), snapshot, row);
}

TEST(CompareWithExistingColumn, DecidesOverTypeDefaultAndNullability) {
  // The declared default it's as each server hands it back: SQL Server in parentheses with an N
  // prefix, PostgreSQL with a cast to the column type, both with the apostrophe doubled. The
  // comparison has to see through these wrappings.
  const char16_t* same_ss = u"(N'it''s')";
  const char16_t* same_pg = u"'it''s'::character varying";
  // Reading the masks from the rows: 0x20 comes with a stored default that must go, 0x40 with one
  // that must be set, 0x04 with another length, 0x08 with a narrowed one, 0x01 and 0x02 with a
  // change to nullable or NOT NULL. 0x80 is there when the column is narrowed or its nullability
  // changes. Narrowing with the same default thus gives 0x80 + 0x40 + 0x20 + 0x08 + 0x04 = 0xEC.
  const DecisionRow rows[] = {
      {"unchanged", 10, false, nullptr, nullptr, nullptr, false, 0, 0},
      {"stored default, none declared", 10, false, same_ss, same_pg, nullptr, false, 0x20, 0x20},
      {"declared default, none stored", 10, false, nullptr, nullptr, u"it's", false, 0x40, 0x40},
      {"same default", 10, false, same_ss, same_pg, u"it's", false, 0, 0},
      {"other default", 10, false, u"(N'its')", u"'its'::character varying", u"it's", false, 0x60, 0x60},
      // PostgreSQL converts a kept default with the column: it is set again.
      {"widened, same default", 5, false, same_ss, same_pg, u"it's", false, 0x04, 0x64},
      {"narrowed rebuilds and sets the default again", 20, false, same_ss, same_pg, u"it's", false, 0xEC, 0xEC},
      {"becomes NOT NULL", 10, true, nullptr, nullptr, nullptr, false, 0x82, 0x82},
      {"becomes nullable", 10, false, nullptr, nullptr, nullptr, true, 0x81, 0x81},
      {"narrowed and becomes nullable keeps the rebuild", 20, false, nullptr, nullptr, nullptr, true, 0x8D, 0x8D},
      {"widened and becomes NOT NULL", 5, true, nullptr, nullptr, nullptr, false, 0x86, 0x86},
  };
  for (const DecisionRow& row : rows) {
    for (uint8_t dialect : {kSqlServer, kPostgres}) {
      SCOPED_TRACE(testing::Message() << row.name << ", dialect " << int{dialect});
      // A new model for each row and dialect, so no field or default is left over from the
      // previous combination.
      ColumnModel model;
      auto& field = model.Add(*model.root, {u"title", data_type::kVarc, 10, 0,
                                            static_cast<uint8_t>(row.declared_nullable ? option_flag::kNullable : 0)});
      // Without a declared default value_spec is left as the model made it.
      if (row.declared_default) field.value_spec = ParsedValue::FromText(row.declared_default);
      StoredColumn column;
      column.table = u"rt_orders";
      column.column = u"title";
      column.nullable = row.stored_nullable;
      column.length = row.stored_length;
      const char16_t* stored_default = dialect == kSqlServer ? row.sql_server_default : row.postgres_default;
      // The stored type is described by a code for SQL Server and by its name for PostgreSQL, so
      // only the matching member is filled.
      if (dialect == kSqlServer) {
        column.type_code = kStoredTypeVarChar;
        column.precision = 0;
        column.scale = 0;
        // SQL Server keeps a default as a named constraint, so the name is given only together
        // with a stored default.
        if (stored_default) column.default_name = u"df_title";
      } else {
        column.data_type = u"character varying";
      }
      if (stored_default) column.default_text = stored_default;
      // Widened to int so that a mismatch prints as numbers and not as characters.
      EXPECT_EQ(int{Compare(field, dialect, column)}, int{dialect == kSqlServer ? row.sql_server : row.postgres});
    }
  }
}

// Defaults of every literal kind as each server stores them compare equal,
// so an unchanged column queues nothing at the next start.
struct StoredDefaultRow {
  const char* name;
  uint8_t data_type;
  // Used as both length and precision of the stored column: the numb row with 10 and 2 becomes
  // precision 10, scale 2.
  uint32_t length;
  uint16_t scale;
  ParsedValue value;
  bool short_types;
  const char16_t* postgres_type;
  const char16_t* postgres_stored;
  uint8_t sql_server_type;
  const char16_t* sql_server_stored;
};

TEST(CompareWithExistingColumn, DeclaredDefaultsMatchTheServersStoredForms) {
  // The fractions show how the stored forms differ. 5000000 ns is written as .005 by both. For 1
  // ns PostgreSQL, whose timestamps hold microseconds, has no fraction left, while the SQL Server
  // text keeps .000000001; both must still equal the declared value.
  const StoredDefaultRow rows[] = {
      {"num-key", data_type::kNumKey, 0, 0, ParsedValue::FromInteger(7), false, u"bigint", u"7", kStoredTypeBigInt,
       u"((7))"},
      {"numb fractional", data_type::kNumb, 10, 2, ParsedValue::FromDouble(2.5), false, u"numeric", u"2.500000",
       kStoredTypeNumeric, u"((2.500000))"},
      {"bool", data_type::kBool, 0, 0, ParsedValue::FromBool(false), false, u"boolean", u"false", kStoredTypeBit,
       u"((0))"},
      {"date", data_type::kDate, 0, 0, ParsedValue::FromTimestamp({2024, 5, 1, 0, 0, 0, 0}), false,
       u"timestamp without time zone", u"'2024-05-01 00:00:00'::timestamp without time zone", kStoredTypeDateTime,
       u"('2024-05-01')"},
      {"short date", data_type::kDate, 0, 0, ParsedValue::FromTimestamp({2024, 5, 1, 0, 0, 0, 0}), true, u"date",
       u"'2024-05-01'::date", kStoredTypeSmallDateTime, u"('2024-05-01')"},
      {"time with 5 ms", data_type::kTime, 0, 0, ParsedValue::FromTimestamp({1900, 1, 1, 8, 5, 9, 5000000}), false,
       u"timestamp without time zone", u"'1900-01-01 08:05:09.005'::timestamp without time zone", kStoredTypeDateTime,
       u"('08:05:09.005')"},
      {"datetime with 1 ns", data_type::kDateTime, 0, 0, ParsedValue::FromTimestamp({2023, 1, 2, 3, 4, 5, 1}), false,
       u"timestamp without time zone", u"'2023-01-02 03:04:05'::timestamp without time zone", kStoredTypeDateTime,
       u"('2023-01-02 03:04:05.000000001')"},
      {"char with trailing blanks", data_type::kChar, 5, 0, ParsedValue::FromText(u"a'b "), false, u"character",
       u"'a''b '::bpchar", kStoredTypeChar, u"(N'a''b ')"},
      {"text", data_type::kText, 0, 0, ParsedValue::FromText(u"x"), false, u"text", u"'x'::text", kStoredTypeText,
       u"(N'x')"},
  };
  for (const StoredDefaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    ColumnModel model;
    auto& field = model.Add(*model.root, {u"f", row.data_type, row.length, row.scale, option_flag::kNullable});
    field.value_spec = row.value;
    StoredColumn postgres;
    postgres.table = u"rt_orders";
    postgres.column = u"f";
    postgres.data_type = row.postgres_type;
    postgres.length = static_cast<int32_t>(row.length);
    postgres.precision = static_cast<uint8_t>(row.length);
    postgres.scale = static_cast<uint8_t>(row.scale);
    postgres.default_text = row.postgres_stored;
    // Only the default bits are looked at, so a difference in type or nullability between this
    // sketchy stored column and the field does not disturb the check.
    EXPECT_EQ(Compare(field, kPostgres, postgres, row.short_types) & column_change::kDefaultDiffers, 0);
    // Copied while the PostgreSQL default is still the matching one; table, column, length,
    // precision and scale carry over, and the type and default are replaced.
    StoredColumn sql_server = postgres;
    sql_server.data_type.clear();
    sql_server.type_code = row.sql_server_type;
    sql_server.default_name = u"df_f";
    sql_server.default_text = row.sql_server_stored;
    EXPECT_EQ(Compare(field, kSqlServer, sql_server, row.short_types) & column_change::kDefaultDiffers, 0);
    // Any other stored default is told apart.
    postgres.default_text = u"'other'::text";
    // Without this check a comparison that never reports a default would pass the rows above. The
    // result is compared with the whole mask, so each of its bits must be set.
    EXPECT_EQ(Compare(field, kPostgres, postgres, row.short_types) & column_change::kDefaultDiffers,
              column_change::kDefaultDiffers);
  }
}

}  // namespace
}  // namespace vantorel
