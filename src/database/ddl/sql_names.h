#pragma once
// How names and values enter SQL texts. A value inside a string literal has
// every single quote doubled, so that no value can end the literal. A name is
// written plain only when it consists of ASCII letters, digits and
// underscores and does not begin with a digit; any other name is delimited in
// the dialect's way. Plain names therefore keep PostgreSQL's folding to lower
// case.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

bool IsPlainIdentifier(std::u16string_view name);

// Appends `name` as an identifier: plain, or in square brackets on SQL Server
// (a closing bracket doubled) and in double quotes otherwise (a double quote
// doubled).
void AppendIdentifier(std::u16string& out, std::u16string_view name, uint8_t dialect);

// Appends `value` for use inside a string literal: single quotes doubled.
void AppendLiteralText(std::u16string& out, std::u16string_view value);

// The SQL Server statement that renames `old_name` of `table` to `new_name`:
// "EXEC sp_rename 'table.old', 'new', 'kind'" with every literal's quotes
// doubled; `kind` is "COLUMN" or "INDEX".
std::u16string SqlServerRenameText(std::u16string_view table, std::u16string_view old_name,
                                   std::u16string_view new_name, std::u16string_view kind);

// Whether `folded` (a lower-case name) is one of PostgreSQL 15's key words
// that are not unreserved. The server prints a name that is such a word in
// double quotes, and the reserved ones among them name nothing unless quoted.
bool IsQuotedPostgresKeyWord(std::u16string_view folded);

// The name PostgreSQL gives a database created with `name` as identifier:
// a plain name folded to lower case, any other name unchanged.
std::u16string FoldedIdentifier(std::u16string_view name);

}  // namespace vantorel
