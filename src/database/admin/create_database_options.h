#pragma once
// Options of PostgreSQL's CREATE DATABASE taken from the instance settings.
// The settings text is not pasted into the statement: it is read as a list of
// known options, each with a plain value, and written again from what was
// read, so that no setting can end the statement or add another.
//
// Accepted: OWNER, ENCODING, LC_COLLATE, LC_CTYPE, TABLESPACE and
// CONNECTION LIMIT (any letter case), each optionally followed by "=", then
// a value: a string literal ('' for a quote inside), an integer, or a word
// of ASCII letters, digits and underscores. A word is folded to lower case as
// the server folds it; string values are written as literals with their
// quotes doubled; CONNECTION LIMIT takes only an integer.
#include <string>
#include <string_view>

namespace vantorel {

// Appends " NAME value" for every option of `text` to `out` and answers true;
// on anything else answers false and leaves `out` as it was.
[[nodiscard]] bool AppendCreateDatabaseOptions(std::u16string& out, std::u16string_view text);

}  // namespace vantorel
