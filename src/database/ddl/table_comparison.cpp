// Comparison of a declared table with the table a snapshot holds, and the
// statements that bring the stored table in line with the declaration.
#include <sql.h>

#include "database/ddl/column_change.h"
#include "database/ddl/column_change_statements.h"
#include "database/ddl/postgres_stored_default.h"
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {
namespace {

// A NULL indicator counts as not set, so a flag the catalog returned as NULL reads the same as a
// stored 0.
bool IsSet(const std::unique_ptr<uint8_t[]>& values, const std::unique_ptr<SQLLEN[]>& indicators, uint32_t row) {
  return indicators[row] != SQL_NULL_DATA && values[row] != 0;
}

// Whether the stored default of `row` is the default the column declares.
// SQL Server keeps the DEFAULT clause's expression in parentheses: ((5)) for
// a number, ('abc') for a literal, whose quotes stay doubled. PostgreSQL keeps
// its own rendering of the expression.
bool IsSameDefault(const SqlColumnDef& column, const ColumnBufferSet& rows, uint32_t row, uint8_t dialect,
                   bool short_date_time) {
  // Dereferenced without a test: the caller checks default_value earlier in the same && chain.
  const std::u16string& value = *column.default_value;
  if (dialect == kDialectPostgreSql) {
    return ExistingSchema::IsSameRoutineText(rows, row, PostgresStoredDefault(column.type_code, value, short_date_time),
                                             0);
  }
  // A numeric type whose value IsValidDefault refuses falls through to the literal form, since
  // AppendDefaultClause writes such a value quoted as well. A BigInt default of 5 is compared as a
  // number, one of 5x as a string literal.
  if (IsNumericDefaultType(column.type_code) && IsValidDefault(column.type_code, value)) {
    return ExistingSchema::IsSameRoutineText(rows, row, value, 1);
  }
  std::u16string literal;
  AppendLiteralText(literal, value);
  return ExistingSchema::IsSameRoutineText(rows, row, literal, 2);
}

}  // namespace

// Walks the declared columns and looks each one up in the snapshot. New columns are gathered into
// the single add_text, while renames, default changes and type changes go to column_changes in the
// order they must run. Stored columns that the declaration lacks are not visited by this loop.
// Returns true when anything was queued.
bool SqlTableDef::CompareWithExisting(std::u16string& add_text, SqlStatementList& column_changes,
                                      SqlStatementList& index_list, SqlStatementList& key_list,
                                      std::u16string& drop_index_text, bool& first_add, bool& first_drop,
                                      ExistingSchema& snapshot, bool unicode, bool rebuild,
                                      SqlStatementList* foreign_key_drops, bool* non_standard,
                                      bool* length_or_precision) const {
  const uint8_t table_dialect = dialect();
  const bool postgres = table_dialect == kDialectPostgreSql;
  const bool short_dates = short_date_time();
  // The head is written before it is known whether a column will be added, so first_add, and not
  // the text, tells whether add_text is a statement. A caller that passes false continues the text
  // it already has.
  if (first_add) {
    add_text = u"ALTER TABLE ";
    add_text.append(name_);
    add_text.append(u" ADD ");
  }
  // Lookups use names in the form of the snapshot's dialect, while the statements keep name_ as
  // declared.
  const std::u16string table_key = SchemaLookupName(snapshot.dialect, name_);
  const ColumnBufferSet* rows = snapshot.columns.get();
  auto find_column = [&](const std::u16string& column_name) {
    // Without column rows every declared column counts as new. A found row therefore implies that
    // rows is not null, which the comparisons below rely on.
    if (rows == nullptr) return ExistingSchema::kNotFound;
    const std::u16string key = SchemaLookupName(snapshot.dialect, column_name);
    return snapshot.FindColumn(SqlColumnRef{table_key.c_str(), key.c_str()});
  };

  bool changed = false;
  for (const auto& owned : columns_) {
    const SqlColumnDef& column = *owned;
    uint32_t row = find_column(column.name);
    // The old name is tried only when the new one is absent, so once a rename has been carried out
    // the next comparison finds the column and queues nothing for it.
    if (!column.previous_name.empty() && row == ExistingSchema::kNotFound) {
      const uint32_t previous_row = find_column(column.previous_name);
      if (previous_row != ExistingSchema::kNotFound) {
        column_changes.Append(BuildRenameColumn(table_dialect, name_, column.previous_name, column.name));
        changed = true;
        // The rest of the comparison reads the old row but writes statements with the new name, so
        // the rename has to stay ahead of them in column_changes.
        row = previous_row;
      }
    }

    uint8_t type_change = kColumnUnchanged;
    const bool is_new = row == ExistingSchema::kNotFound;
    if (is_new) {
      // With new columns a and b, SQL Server gets "ADD a ..., b ..." and PostgreSQL "ADD a ...,
      // ADD b ...". The first column needs no separator because the head already ends in ADD.
      if (first_add) {
        first_add = false;
      } else {
        // PostgreSQL takes one ADD for each column.
        add_text.append(postgres ? u", ADD " : u", ");
      }
      column.AppendDefinition(add_text, unicode, false, false, short_dates);
      changed = true;
    } else {
      const bool column_unicode =
          unicode && table_dialect == kDialectSqlServer && (column.flags & SqlColumnDef::kNotUnicode) == 0;
      // The result is a set of bits, tested one by one below; kColumnUnchanged means that the type
      // needs no statement.
      type_change = CompareColumnType(column.type_code, column.size, 0, column_unicode,
                                      ValueOrZero(rows->type_code, rows->type_code_indicator, row),
                                      ValueOrZero(rows->length, rows->length_indicator, row),
                                      ValueOrZero(rows->precision, rows->precision_indicator, row),
                                      ValueOrZero(rows->scale, rows->scale_indicator, row), short_dates, table_dialect);
      // Both output flags are only ever raised here, so the caller must set them to false first
      // and may gather several tables in one pair.
      if (non_standard != nullptr && (type_change & kColumnNonStandardChange) != 0) *non_standard = true;
      if (length_or_precision != nullptr && (type_change & kColumnMayLoseLength) != 0 &&
          (column.flags & SqlColumnDef::kQuietNarrowing) == 0) {
        *length_or_precision = true;
      }

      const bool stored_default = IsSet(rows->has_default, rows->has_default_indicator, row);
      bool default_dropped = false;
      if (!rebuild && stored_default) {
        // PostgreSQL converts a kept default to a changed type and refuses the
        // change when it cannot: the default is dropped first and set again.
        const bool keep = column.default_value && !(postgres && type_change != kColumnUnchanged) &&
                          IsSameDefault(column, *rows, row, table_dialect, short_dates);
        // This also covers a column that no longer declares a default: the stored one is dropped
        // and nothing is set in its place below.
        if (!keep) {
          column_changes.Append(BuildDropDefault(table_dialect, name_, rows->ThirdName(row), column.name));
          default_dropped = true;
          changed = true;
        }
      }

      const bool nullable = (column.flags & SqlColumnDef::kNullable) != 0;
      const bool nullability_differs = nullable != IsSet(rows->nullable, rows->nullable_indicator, row);
      // Queued between the drop of the old default and the setting of the new one, so the type
      // changes while no outdated default is attached.
      if (type_change != kColumnUnchanged || nullability_differs) {
        // PostgreSQL is told only what differs: type_name stays empty when the type is unchanged,
        // and the nullability is nullopt when it already matches. The other branch restates the
        // whole column definition even if just one of them differs.
        if (postgres) {
          std::u16string type_name;
          if (type_change != kColumnUnchanged) {
            AppendSqlTypeName(table_dialect, type_name, column.type_code, column.size, 0, false, short_dates);
          }
          column_changes.Append(BuildAlterColumnPostgres(
              name_, column.name, type_name, nullability_differs ? std::optional<bool>(nullable) : std::nullopt));
        } else {
          std::u16string definition;
          column.AppendDefinition(definition, unicode, true, false, short_dates);
          column_changes.Append(BuildAlterColumn(name_, definition));
        }
        changed = true;
      }

      // A stored 5 with a declared 7 was dropped above and is set here; a stored 5 with a declared
      // 5 is left alone. A rebuild drops nothing above, yet sets every declared default again.
      if (column.default_value && (rebuild || default_dropped || !stored_default)) {
        column_changes.Append(BuildSetDefault(table_dialect, name_, column.name, *column.default_value, &column));
        changed = true;
      }
    }

    // Asked for unchanged columns too, since the index can differ on its own. The last argument is
    // true for a new column or a changed type, but not for a mere rename.
    if (column.AppendIndex(name_, index_list, &drop_index_text, &first_drop, &snapshot, rebuild,
                           type_change != kColumnUnchanged || is_new)) {
      changed = true;
    }
  }

  // Called on its own rather than joined to changed with ||, which would skip the keys as soon as
  // a column had changed.
  if (AppendKeys(key_list, &snapshot, rebuild, foreign_key_drops)) changed = true;
  if (!unique_index_columns_.empty() || !primary_unique_index_columns_.empty()) {
    if (AppendUniqueIndexes(index_list, &snapshot, rebuild)) changed = true;
  }
  return changed;
}

bool SqlTableDef::BuildAlter(std::u16string* add_statement, SqlStatementList& column_changes,
                             SqlStatementList& index_list, SqlStatementList& key_list, SqlStatementList& drop_list,
                             ExistingSchema& snapshot, bool unicode, SqlStatementList* foreign_key_drops) const {
  std::u16string add_text;
  std::u16string drop_index_text;
  bool first_add = true;
  bool first_drop = true;
  const bool changed = CompareWithExisting(add_text, column_changes, index_list, key_list, drop_index_text, first_add,
                                           first_drop, snapshot, unicode, false, foreign_key_drops, nullptr, nullptr);
  // If first_add is still true, add_text holds just "ALTER TABLE ... ADD " and must not be run;
  // *add_statement is then left as the caller had it. first_drop guards the index text in the same
  // way.
  if (!first_add) *add_statement = std::move(add_text);
  if (!first_drop) drop_list.Append(std::move(drop_index_text));
  return changed;
}

bool SqlTableDef::QueueAlter(SqlStatementList& table_list, SqlStatementList& column_changes,
                             SqlStatementList& index_list, SqlStatementList& key_list, SqlStatementList& drop_list,
                             ExistingSchema& snapshot, bool unicode, SqlStatementList* foreign_key_drops) const {
  std::u16string add_statement;
  const bool changed =
      BuildAlter(&add_statement, column_changes, index_list, key_list, drop_list, snapshot, unicode, foreign_key_drops);
  // Empty means that no column was new, as BuildAlter then leaves the string untouched. The return
  // value can still be true because of the other lists.
  if (!add_statement.empty()) table_list.Append(std::move(add_statement));
  return changed;
}

}  // namespace vantorel
