#pragma once
// The caller's text for PostgreSQL must be one query: the lexical rules of
// PostgreSQL (standard strings, E-strings, dollar quotes, quoted identifiers,
// "--" and nested "/* */" comments) decide where a ";" stands. One trailing
// ";" is dropped; any other ";" outside those, a first word other than
// SELECT, WITH, VALUES or TABLE (or a first "("), and a quote or comment left
// open refuse the text. The database is the bound; this keeps batches and
// commands away from the role's transaction.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The statement to run (the text without its trailing ";"), or nothing when
// the text is refused.
[[nodiscard]] std::optional<std::u16string> ScanSingleQuery(std::u16string_view text);

}  // namespace vantorel
