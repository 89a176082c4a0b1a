/*
 * Works out which changes bring a stored column in line with its field, and returns them as flags
 * without changing anything. CompareWithExistingColumn goes through type, default and nullability
 * in turn and gathers the flags in one byte. The default step reads the flags of the type step, so
 * the type must be compared first. The two helpers above it put the declared default into the form
 * in which the server keeps it, since the comparison is made on text.
 */
#include "definitions/columns/column_comparison.h"

#include <sql.h>

#include <algorithm>
#include <limits>

#include "database/ddl/column_change.h"
#include "database/ddl/postgres_stored_default.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/sql_value_literal.h"
#include "definitions/fields/field_definition.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

// The value PostgresStoredDefault reads: the default as it stands inside its
// literal, without quotes or doubled apostrophes; a bool as 1 or 0.
std::u16string PostgresDefaultValue(const FieldDefinition& field, const ParsedValue& value, bool short_date_time) {
  // Text types return the raw value: for it's, the result has one apostrophe and no surrounding
  // quotes. Types without a case of their own fall to the default branch and use their SQL
  // literal.
  switch (field.DataType()) {
    case data_type::kChar:
    case data_type::kVarc:
    case data_type::kImag:
    case data_type::kFile:
    case data_type::kText:
      return value.Text();
    case data_type::kBool:
      return value.Bool() ? u"1" : u"0";
    case data_type::kDate:
    case data_type::kTime:
    case data_type::kDateTime:
      return TimestampLiteralText(kDialectPostgreSql, short_date_time, value.Timestamp(), field.DataType());
    default: {
      std::u16string literal;
      AppendSqlValueLiteral(kDialectPostgreSql, short_date_time, literal, value, field.DataType(), field.Scale() != 0);
      return literal;
    }
  }
}

bool IsSameDefault(const FieldDefinition& field, const ColumnSettings& settings, const ExistingSchema& snapshot,
                   uint32_t row) {
  const ParsedValue* value = DeclaredDefault(field);
  // Without a declared default there is nothing to match; CompareWithExistingColumn handles that
  // case before it calls this.
  if (value == nullptr) return false;
  if (snapshot.dialect == kDialectPostgreSql) {
    const std::u16string stored = PostgresStoredDefault(
        field.DataType(), PostgresDefaultValue(field, *value, settings.usesmalldatetime), settings.usesmalldatetime);
    return ExistingSchema::IsSameRoutineText(*snapshot.columns, row, stored, 0);
  }
  // SQL Server keeps the DEFAULT clause's expression in parentheses, with the
  // literal's apostrophes still doubled: (N'abc'), ((5)).
  std::u16string literal;
  // The keyword is left out because the stored text is the expression alone.
  AppendDefaultSql(field, settings, literal, false);
  return ExistingSchema::IsSameRoutineText(*snapshot.columns, row, literal, 1);
}

}  // namespace

uint8_t CompareWithExistingColumn(const FieldDefinition& field, const ColumnSettings& settings,
                                  const ExistingSchema& snapshot, uint32_t row) {
  const ColumnBufferSet* rows = snapshot.columns.get();
  // Without column rows, or with a row past their end, the answer is 0, which a caller can't tell
  // from a column that matches.
  if (rows == nullptr || row >= rows->rows) return 0;
  const uint8_t dialect = snapshot.dialect;
  // Limits the length before narrowing it: 70000 becomes 65535, where a plain cast would wrap to
  // 4464 and look like a short column.
  const auto size = static_cast<uint16_t>(std::min<uint32_t>(field.Length(), std::numeric_limits<uint16_t>::max()));
  uint8_t result =
      CompareColumnType(field.DataType(), size, field.Scale(), settings.unicodedb && dialect == kDialectSqlServer,
                        ValueOrZero(rows->type_code, rows->type_code_indicator, row),
                        ValueOrZero(rows->length, rows->length_indicator, row),
                        ValueOrZero(rows->precision, rows->precision_indicator, row),
                        ValueOrZero(rows->scale, rows->scale_indicator, row), settings.usesmalldatetime, dialect);

  bool stored_default = ValueOrZero(rows->has_default, rows->has_default_indicator, row) != 0;
  // On SQL Server the flag alone is not enough: the row must also carry a third name. Without one
  // the column counts as having no default, so a declared default is set and not compared.
  if (dialect == kDialectSqlServer) stored_default = stored_default && !rows->ThirdName(row).empty();
  if (DeclaredDefault(field) == nullptr) {
    if (stored_default) result |= column_change::kDropDefault;
  } else if (!stored_default) {
    // Reached with a declared default and none stored, so there is nothing to drop first.
    result |= column_change::kSetDefault;
  } else if ((result & column_change::kRebuild) != 0 ||
             (dialect == kDialectPostgreSql && (result & column_change::kTypeDiffers) != 0) ||
             !IsSameDefault(field, settings, snapshot, row)) {
    // A rebuild, or a type change on PostgreSQL, sets both default bits even when the texts are
    // equal; the text comparison runs just when neither applies. The value 0x60 is 0x20 and 0x40
    // together.
    result |= column_change::kDefaultDiffers;
  }

  const bool stored_nullable = ValueOrZero(rows->nullable, rows->nullable_indicator, row) != 0;
  const bool not_null = IsNotNullColumn(field);
  // Mutually exclusive with the next test: a stored nullable column whose field is a primary key
  // adds 0x82, the opposite change adds 0x81, and equal nullability adds nothing.
  if (stored_nullable && not_null) result |= column_change::kBecomeNotNull | column_change::kRebuild;
  if (!stored_nullable && !not_null) result |= column_change::kBecomeNullable | column_change::kRebuild;
  return result;
}

}  // namespace vantorel
