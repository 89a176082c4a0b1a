#pragma once
// The literal the set-metadata action writes after "<column> = ": made from
// a text a caller sends, so every form is checked and rewritten here, never
// copied into the statement except as a string literal with its apostrophes
// doubled or as a checked number.
#include <string>
#include <string_view>

#include "definitions/columns/column_settings.h"

namespace vantorel {

class FieldDefinition;

// Appends the literal of `value` for the field in the main database's
// dialect; false, with nothing appended, when the text does not fit the
// field (the action then answers "Hodnota meta prvku neni platna"):
// - char, varc: cut to the field's length, then a string literal; imag, file,
//   text: a string literal. Any text fits, also the empty one.
// - num-key, numb, curr: an optional "-", digits with at most one ".".
// - date: year-month-day; time: hour:minute[:second[.fraction]] or a date
//   and time; datetime: year-month-dayThour:minute[:second[.fraction]].
//   Text after a complete form is ignored; the value is written anew.
// - bool: "true" or "false" in any letter case.
// - the empty text of any other type: NULL for a nullable column, else the
//   field's default, else refused.
// - a binary field: only the empty text, as above.
[[nodiscard]] bool AppendSqlLiteral(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text,
                                    std::u16string_view value);

}  // namespace vantorel
