// ScanSingleQuery: where PostgreSQL's lexical rules put a ";", and which
// first words pass.
#include "actions/sql_query/single_query_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Converts to UTF-16 for the scanner and back to UTF-8, so the table can be written in plain
// literals. An empty optional passes through as the refusal.
std::optional<std::string> Scan(const char* text) {
  const std::optional<std::u16string> statement = ScanSingleQuery(NSquemot::ToUtf16(text));
  if (!statement) return std::nullopt;
  return NSquemot::ToUtf8(*statement);
}

// A null statement in the table stands for a refusal. Dropping the semicolon touches nothing else:
// in "SELECT 1 ;  -- done" the one space before it and the two after it remain, giving three.
TEST(ScanSingleQuery, PassesOneQueryAndDropsOneTrailingSemicolon) {
  const struct {
    const char* text;
    // In a plain string a backslash is an ordinary character, so 'back\' ends at its second quote
    // and the semicolon after it separates two commands; the E-string '\'; still inside' runs on
    // past its escaped quote. The dollar signs in a$b$ belong to the identifier and $1 is a
    // parameter, so neither opens a quoted text that could hide a semicolon.
    const char* statement;
  } kCases[] = {
      {"SELECT 1", "SELECT 1"},
      {"select 1;", "select 1"},
      {"  SELECT 1 ;  -- done\n", "  SELECT 1   -- done\n"},
      {"WITH t AS (SELECT 1) SELECT * FROM t", "WITH t AS (SELECT 1) SELECT * FROM t"},
      {"VALUES (1), (2)", "VALUES (1), (2)"},
      {"TABLE pg_class", "TABLE pg_class"},
      {"(SELECT 1) UNION (SELECT 2)", "(SELECT 1) UNION (SELECT 2)"},
      {"/* lead */ SeLeCt 1", "/* lead */ SeLeCt 1"},
      {"-- lead\nSELECT 1", "-- lead\nSELECT 1"},
      {"SELECT ';' AS a", "SELECT ';' AS a"},
      {"SELECT 'it''s; here'", "SELECT 'it''s; here'"},
      {"SELECT E'\\'; still inside'", "SELECT E'\\'; still inside'"},
      {"SELECT 'back\\'; SELECT 2 --'", nullptr},
      {"SELECT $$;$$, $tag$ $$; $tag$", "SELECT $$;$$, $tag$ $$; $tag$"},
      {"SELECT \"a;\"\"b\" FROM t", "SELECT \"a;\"\"b\" FROM t"},
      {"SELECT 1 /* ; /* nested ; */ still ; */", "SELECT 1 /* ; /* nested ; */ still ; */"},
      {"SELECT 1 -- ; comment", "SELECT 1 -- ; comment"},
      {"SELECT U&'d\\0061t;a', U&\"c;\"", "SELECT U&'d\\0061t;a', U&\"c;\""},
      {"SELECT a$b$ FROM t", "SELECT a$b$ FROM t"},
      {"SELECT 1;;", nullptr},
      {"SELECT 1; SELECT 2", nullptr},
      {"SELECT 1; -- tail\n SELECT 2", nullptr},
      {"COMMIT; SET statement_timeout = 0", nullptr},
      {"SET transaction_read_only = off", nullptr},
      {"INSERT INTO t VALUES (1)", nullptr},
      {"COPY t TO PROGRAM 'x'", nullptr},
      {"selectx 1", nullptr},
      {"\"select\" 1", nullptr},
      {";", nullptr},
      {"-- only a comment", nullptr},
      {"SELECT 'open", nullptr},
      {"SELECT \"open", nullptr},
      {"SELECT $q$ open", nullptr},
      {"SELECT 1 /* open /* */", nullptr},
      {"SELECT E'ends in \\", nullptr},
      {"SELECT $1; SELECT 2", nullptr},
      // A string continued on the next line keeps its kind: an E-string's
      // continuation still escapes with a backslash.
      {"select 'a'\n'b; c'", "select 'a'\n'b; c'"},
      {"select E'a' -- note\n  '\\';'", "select E'a' -- note\n  '\\';'"},
      {"select E'a'\n'\\'';commit;select 1;--'", nullptr},
      {"select 'a' 'b'; select 2", nullptr},
  };
  for (const auto& test : kCases) {
    const std::optional<std::string> statement = Scan(test.text);
    if (test.statement == nullptr) {
      EXPECT_FALSE(statement.has_value()) << test.text;
    } else {
      // The substitute text matches no expected statement, so a wrong refusal shows up as a
      // readable mismatch.
      EXPECT_EQ(statement.value_or("<refused>"), test.statement) << test.text;
    }
  }
}

}  // namespace
}  // namespace vantorel
