#pragma once
// The statements that change one column of an existing table: rename it,
// drop or set its default, and alter its type or nullability. Each answers a
// new statement text in the given dialect. Names are written as given: the
// table description has checked them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct SqlColumnDef;

// SQL Server drops the default constraint by its name; PostgreSQL drops the
// column's default; another dialect gets "ALTER TABLE <table>".
std::u16string BuildDropDefault(uint8_t dialect, std::u16string_view table, std::u16string_view default_name,
                                std::u16string_view column);

// Sets the column's default to `value`: through the column's DEFAULT clause
// when `definition` is given (a string literal with its quotes doubled, or a
// number), else " DEFAULT " and `value` as it is.
std::u16string BuildSetDefault(uint8_t dialect, std::u16string_view table, std::u16string_view column,
                               std::u16string_view value, const SqlColumnDef* definition);

// "ALTER TABLE <table> ALTER COLUMN <definition>": SQL Server's form, which
// restates the column's type and nullability.
std::u16string BuildAlterColumn(std::u16string_view table, std::u16string_view definition);

// PostgreSQL's form, which changes the type and the nullability in separate
// clauses: "ALTER COLUMN c TYPE t USING c::t" when `type_name` is not empty,
// and "ALTER COLUMN c SET NOT NULL" or "DROP NOT NULL" when `nullable` is
// given; both clauses in one statement, separated by ", ".
std::u16string BuildAlterColumnPostgres(std::u16string_view table, std::u16string_view column,
                                        std::u16string_view type_name, std::optional<bool> nullable);

// Renames a column: sp_rename on SQL Server (the names inside its string
// literals with their quotes doubled), RENAME COLUMN on PostgreSQL (where a
// previous name that is a reserved word is written in double quotes, lower
// case), an empty text for another dialect.
std::u16string BuildRenameColumn(uint8_t dialect, std::u16string_view table, std::u16string_view old_name,
                                 std::u16string_view new_name);

}  // namespace vantorel
