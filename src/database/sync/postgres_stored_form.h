#pragma once
// Compares a generated PostgreSQL routine or view text with the form the
// server keeps of it (`pg_get_functiondef`, `pg_get_viewdef`), so that an
// unchanged schema queues nothing.
//
// The server rewrites what it keeps: header words in its own case and
// layout, a schema-qualified name, the body between its own dollar quotes,
// a view's query re-printed. What survives unchanged is compared exactly (a
// routine's body is kept byte for byte); the rest is compared with case and
// layout removed, so generators write types and queries as the server prints
// them (`bigint`, `character varying`, `t.c` qualified columns).
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// `text` with what does not change its meaning taken out: ASCII letters
// folded to lower case, comments removed, runs of whitespace made one blank,
// no blank at either end, after "(" and ",", or before ")", "," and ";",
// and trailing semicolons dropped. Quoted texts, quoted names and
// dollar-quoted bodies are kept as written.
std::u16string NormalizedSql(std::u16string_view text);

// How a database object must change to match its generated text.
enum class ObjectChange : uint8_t {
  kSame,           // nothing to do
  kReplace,        // CREATE OR REPLACE keeps it (and its grants)
  kDropAndCreate,  // its parameters, result or columns change
};

// A routine text split into the parts the comparison looks at.
struct PostgresRoutineText {
  // The header, the argument list and a dollar-quoted body were found.
  bool parsed = false;
  // The argument list was found (it may be found without a body).
  bool has_arguments = false;
  // The argument list between the parentheses, as written.
  std::u16string_view arguments;
  // The RETURNS clause, normalized; empty for a procedure.
  std::u16string returns;
  // The remaining header words (LANGUAGE, volatility, ...), normalized.
  std::u16string attributes;
  // The text between the dollar quotes, exactly.
  std::u16string_view body;
};

PostgresRoutineText ParsePostgresRoutine(std::u16string_view text);

// Compares a generated CREATE [OR REPLACE] FUNCTION|PROCEDURE text with the
// stored `pg_get_functiondef` text of the same name.
ObjectChange ComparePostgresRoutine(std::u16string_view generated, std::u16string_view stored);

// An argument list fit for DROP and GRANT: each argument without its
// DEFAULT part.
std::u16string SignatureArguments(std::u16string_view arguments);

// The query of a CREATE [OR REPLACE] VIEW text: what follows its AS.
std::u16string_view ViewQuery(std::u16string_view create_text);

// The names of the columns a normalized SELECT gives, in order.
std::vector<std::u16string> OutputColumnNames(std::u16string_view normalized_query);

// Compares a generated view text with the stored view definition. A view
// whose columns keep their names and order (new ones only added at the end)
// is replaced; any other change of its columns drops and creates it.
ObjectChange ComparePostgresView(std::u16string_view generated, std::u16string_view stored_definition);

}  // namespace vantorel
