/*
 * Turns a field into the SQL fragments and statements for its column. DeclaredDefault and
 * IsNotNullColumn settle the two facts that the rest builds on, and the comparison with the stored
 * column uses them too, so both sides judge a field alike. Definitions and statements take their
 * dialect as an argument, whereas default and erase literals take the main dialect from the
 * settings. Functions that write a column name check it first and give nothing when it is refused.
 */
#include "definitions/columns/column_definition.h"

#include <algorithm>
#include <limits>

#include "database/ddl/column_change_statements.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "definitions/columns/column_names.h"
#include "definitions/columns/sql_value_literal.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

void AppendTypeName(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                    std::u16string& text) {
  // Only the sized types read the length, and none of them exceeds 16 bits.
  const auto size = static_cast<uint16_t>(std::min<uint32_t>(field.Length(), std::numeric_limits<uint16_t>::max()));
  AppendSqlTypeName(dialect, text, field.DataType(), size, field.Scale(), settings.unicodedb,
                    settings.usesmalldatetime);
}

// The value of an erased NOT NULL field without default or erase value.
void AppendEmptyValue(uint8_t data_type, uint8_t dialect, bool short_date_time, std::u16string& text) {
  // The branches must yield a literal the column's type accepts, since a NOT NULL column can't be
  // erased to NULL.
  const bool postgres = dialect == kDialectPostgreSql;
  switch (data_type) {
    case data_type::kNumKey:
    case data_type::kNumb:
    case data_type::kCurr:
      text.push_back(u'0');
      break;
    case data_type::kBool:
      AppendBoolLiteral(dialect, text, false);
      break;
    case data_type::kDate:
      text.append(u"'1900-01-01'");
      break;
    case data_type::kTime:
      // A PostgreSQL TimeStamp column refuses a bare time.
      text.append(postgres && !short_date_time ? u"'1900-01-01 00:00:00'" : u"'00:00:00'");
      break;
    case data_type::kDateTime:
      text.append(u"'1900-01-01 00:00:00'");
      break;
    case data_type::kChar:
    case data_type::kVarc:
    case data_type::kImag:
    case data_type::kFile:
    case data_type::kText:
      text.append(u"''");
      break;
    default:
      // The doubled backslash is C++ escaping; the SQL text holds a single one.
      text.append(postgres ? u"'\\x'::bytea" : u"0x");
      break;
  }
}

}  // namespace

const ParsedValue* DeclaredDefault(const FieldDefinition& field) {
  if (!field.HasDefault()) return nullptr;
  // The variant may hold something other than a parsed value, and get_if then gives null, so
  // callers need just the one null test. The pointer leads into the field and is valid as long as
  // its value_spec is unchanged.
  return std::get_if<ParsedValue>(&field.value_spec);
}

bool IsNotNullColumn(const FieldDefinition& field) {
  return !field.IsNullable() || field.IsPrimaryKey() || field.IsOwnerKey();
}

bool AppendColumnDefinition(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                            std::u16string& text) {
  // Checked before the first append, so a refusal leaves the text as it came in.
  if (!CheckColumnNames(field, dialect)) return false;
  text.append(field.Name());
  text.push_back(u' ');
  AppendTypeName(field, settings, dialect, text);
  // Nullability is spelled out both ways because SQL Server otherwise lets session and database
  // settings decide it.
  text.append(IsNotNullColumn(field) ? u" NOT NULL" : u" NULL");
  return true;
}

std::u16string BuildAlterColumn(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                                bool type_changed, bool nullability_changed) {
  // Dialects other than PostgreSQL restate the whole column, so the two change flags are not
  // consulted and a statement results even when both are false.
  if (dialect != kDialectPostgreSql) {
    std::u16string definition;
    if (!AppendColumnDefinition(field, settings, dialect, definition)) return {};
    // Calls the overload that takes a table name and a finished definition, not this function
    // again.
    return vantorel::BuildAlterColumn(field.node().TableName(), definition);
  }
  if (!CheckColumnNames(field, dialect) || (!type_changed && !nullability_changed)) return {};
  std::u16string type_name;
  if (type_changed) AppendTypeName(field, settings, dialect, type_name);
  // An empty type name and an empty optional mark the parts that stay. If only nullability
  // changes, and the field is NOT NULL, the call gets an empty type and false.
  const std::optional<bool> nullable =
      nullability_changed ? std::optional<bool>(!IsNotNullColumn(field)) : std::nullopt;
  return BuildAlterColumnPostgres(field.node().TableName(), field.Name(), type_name, nullable);
}

void AppendDefaultSql(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text,
                      bool with_keyword) {
  const ParsedValue* value = DeclaredDefault(field);
  if (value == nullptr) return;
  // The leading space lets the clause follow a column definition directly.
  if (with_keyword) text.append(u" DEFAULT ");
  AppendSqlValueLiteral(settings.main_dialect, settings.usesmalldatetime, text, *value, field.DataType(),
                        field.Scale() != 0);
}

void AppendEraseValueSql(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text) {
  // The field's own erase value comes first, ahead of its target, its default and its nullability.
  if (field.erase_value) {
    AppendSqlValueLiteral(settings.main_dialect, settings.usesmalldatetime, text, *field.erase_value, field.DataType(),
                          field.Scale() != 0);
    return;
  }
  // An attached field without an erase value of its own erases as the field it shows.
  if (const auto* attached = dynamic_cast<const AttachedFieldDefinition*>(&field);
      attached != nullptr && attached->target != nullptr) {
    // The recursion applies the full order of choices to the target, including the target's
    // nullability and default. An attached field without a target goes on to the tests below with
    // its own properties.
    AppendEraseValueSql(*attached->target, settings, text);
    return;
  }
  // A required field counts here even when its column admits NULL. A required numb with default 5
  // erases to 5, without a default to 0.
  if (IsNotNullColumn(field) || field.IsRequired()) {
    if (DeclaredDefault(field) != nullptr) {
      AppendDefaultSql(field, settings, text, false);
    } else {
      AppendEmptyValue(field.DataType(), settings.main_dialect, settings.usesmalldatetime, text);
    }
    return;
  }
  // A nullable field that is not required erases to NULL even when it has a default.
  text.append(u"NULL");
}

std::u16string BuildNullFill(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect) {
  // The name check comes last, so names are examined just for fields that are otherwise due a
  // fill.
  if (field.IsRequired() || field.IsAuthorField() || field.IsLastAuthorField() || !settings.allow_null_replace ||
      DeclaredDefault(field) == nullptr || !CheckColumnNames(field, dialect)) {
    return {};
  }
  std::u16string text = dialect == kDialectPostgreSql ? u"UPDATE " : u"UPDATE dbo.";
  text.append(field.node().TableName()).append(u" SET ").append(field.Name()).append(u" = ");
  AppendDefaultSql(field, settings, text, false);
  // Restricts the update to rows without a value, so stored values survive and a second run finds
  // nothing to change.
  text.append(u" WHERE ").append(field.Name()).append(u" IS NULL");
  return text;
}

}  // namespace vantorel
