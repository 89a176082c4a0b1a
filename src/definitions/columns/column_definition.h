#pragma once
// The column of a field: its definition, the ALTER COLUMN that restates it,
// its DEFAULT clause, the value erasing writes over it and the statement
// that fills its NULLs before it becomes NOT NULL. The field is one with a
// column of its own (a data field); only the erase value also serves
// attached fields.
#include <cstdint>
#include <string>

#include "definitions/columns/column_settings.h"
#include "definitions/values/parsed_value.h"

namespace vantorel {

class FieldDefinition;

// The field's declared default value, or null when it has none (a key or
// identity field's number allocator is no default).
const ParsedValue* DeclaredDefault(const FieldDefinition& field);

// Whether the column is NOT NULL: a field that is not nullable, a primary
// key (pdk, psk) or an owner key (tak, tdk), whatever nullable= says.
bool IsNotNullColumn(const FieldDefinition& field);

// Appends "<column> <type>" and " NOT NULL" or " NULL" in `dialect`. No
// identity clause: the server hands out identity and key values itself.
// False, with nothing appended, when the column name is refused.
[[nodiscard]] bool AppendColumnDefinition(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                                          std::u16string& text);

// The statement that gives the stored column the field's type and
// nullability: "ALTER TABLE t ALTER COLUMN <definition>" on SQL Server; on
// PostgreSQL "ALTER TABLE t ALTER COLUMN c TYPE <type> USING c::<type>" when
// `type_changed` and SET or DROP NOT NULL when `nullability_changed`. Empty
// when a name is refused or, on PostgreSQL, nothing changed.
std::u16string BuildAlterColumn(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                                bool type_changed, bool nullability_changed);

// Appends " DEFAULT " (when `with_keyword`) and the literal of the field's
// default in the main database's dialect; nothing when it has none.
void AppendDefaultSql(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text,
                      bool with_keyword);

// Appends the value erasing writes over the field: its erase value; for a
// NOT NULL or required field its default, else the type's empty value; else
// NULL. An attached field without an erase value of its own takes its
// target's. A NOT NULL binary field without either gets the empty binary
// value (0x, or '\x'::bytea on PostgreSQL), so that the statement stays
// whole.
void AppendEraseValueSql(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text);

// "UPDATE [dbo.]t SET c = <default> WHERE c IS NULL" ("dbo." on SQL Server
// only), queued before a column becomes NOT NULL. Empty when no fill is due:
// the field is required, an author or last-author column (the server fills
// those), allow_null_replace is off, the field has no default, or a name is
// refused.
std::u16string BuildNullFill(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect);

}  // namespace vantorel
