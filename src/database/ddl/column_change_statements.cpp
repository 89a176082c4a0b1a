/*
 * Builds the ALTER TABLE and rename texts that change one existing column, choosing the syntax by
 * dialect. The functions share no state and execute nothing; each returns a finished string. Most
 * start from AlterTable and append clauses that carry their own leading space, so the pieces must
 * be joined in the order shown.
 */
#include "database/ddl/column_change_statements.h"

#include "database/ddl/sql_column_def.h"
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// A name as PostgreSQL reads it in a statement: a key word in double quotes
// (in the lower case a plain name folds to; a reserved one names nothing
// otherwise), any other name as given.
void AppendPostgresColumnName(std::u16string& text, std::u16string_view name) {
  // The key word test needs the folded name, and the folded form is also what gets quoted, because
  // PostgreSQL matches quoted names by exact case. If the test holds for "order", Order is written
  // as "order" in double quotes.
  const std::u16string folded = FoldedIdentifier(name);
  if (IsQuotedPostgresKeyWord(folded)) {
    text.push_back(u'"');
    text.append(folded);
    text.push_back(u'"');
  } else {
    text.append(name);
  }
}

std::u16string AlterTable(std::u16string_view table) {
  std::u16string text = u"ALTER TABLE ";
  text.append(table);
  return text;
}

}  // namespace

std::u16string BuildDropDefault(uint8_t dialect, std::u16string_view table, std::u16string_view default_name,
                                std::u16string_view column) {
  std::u16string text = AlterTable(table);
  // The constraint name serves only SQL Server and the column name only PostgreSQL.
  if (dialect == kDialectSqlServer) {
    text.append(u" DROP CONSTRAINT ");
    text.append(default_name);
  } else if (dialect == kDialectPostgreSql) {
    text.append(u" ALTER COLUMN ");
    text.append(column);
    text.append(u" DROP DEFAULT");
  }
  return text;
}

std::u16string BuildSetDefault(uint8_t dialect, std::u16string_view table, std::u16string_view column,
                               std::u16string_view value, const SqlColumnDef* definition) {
  std::u16string clause;
  if (definition != nullptr) {
    AppendDefaultClause(dialect, clause, definition->type_code, value);
  } else {
    // The leading space lets the clause follow " SET" or " ADD" directly: value 0 gives "ALTER
    // TABLE t ALTER COLUMN c SET DEFAULT 0" on PostgreSQL and "ALTER TABLE t ADD DEFAULT 0 FOR c"
    // on SQL Server.
    clause.append(u" DEFAULT ");
    clause.append(value);
  }
  std::u16string text = AlterTable(table);
  if (dialect == kDialectPostgreSql) {
    text.append(u" ALTER COLUMN ");
    text.append(column);
    text.append(u" SET");
    text.append(clause);
  } else {
    text.append(u" ADD");
    text.append(clause);
    if (dialect == kDialectSqlServer) {
      text.append(u" FOR ");
      text.append(column);
    }
  }
  return text;
}

std::u16string BuildAlterColumn(std::u16string_view table, std::u16string_view definition) {
  std::u16string text = AlterTable(table);
  text.append(u" ALTER COLUMN ");
  text.append(definition);
  return text;
}

std::u16string BuildAlterColumnPostgres(std::u16string_view table, std::u16string_view column,
                                        std::u16string_view type_name, std::optional<bool> nullable) {
  std::u16string text = AlterTable(table);
  // Becomes a comma once a TYPE clause is written, so the nullability clause fits either position.
  // Type bigint with nullable false gives "ALTER TABLE t ALTER COLUMN c TYPE bigint USING
  // c::bigint, ALTER COLUMN c SET NOT NULL". With neither given, the result is just "ALTER TABLE
  // t", so callers should have a change to make.
  const char16_t* separator = u" ";
  if (!type_name.empty()) {
    text.append(u" ALTER COLUMN ");
    text.append(column);
    text.append(u" TYPE ");
    text.append(type_name);
    // The explicit cast allows conversions PostgreSQL will not make by itself, such as text to
    // integer; stored values that cannot be cast make the statement fail.
    text.append(u" USING ");
    text.append(column);
    text.append(u"::");
    text.append(type_name);
    separator = u", ";
  }
  // Tests whether a value is present, not the value itself: an empty optional leaves the
  // nullability alone, while false asks for NOT NULL.
  if (nullable) {
    text.append(separator);
    text.append(u"ALTER COLUMN ");
    text.append(column);
    text.append(*nullable ? u" DROP NOT NULL" : u" SET NOT NULL");
  }
  return text;
}

std::u16string BuildRenameColumn(uint8_t dialect, std::u16string_view table, std::u16string_view old_name,
                                 std::u16string_view new_name) {
  std::u16string text;
  if (dialect == kDialectSqlServer) {
    text = SqlServerRenameText(table, old_name, new_name, u"COLUMN");
  } else if (dialect == kDialectPostgreSql) {
    text = AlterTable(table);
    text.append(u" RENAME COLUMN ");
    // The previous name may be a word the server has since reserved (a
    // column created quoted); quoted, it still names the column.
    AppendPostgresColumnName(text, old_name);
    text.append(u" TO ");
    // Unlike the old name, the new one is never quoted here.
    text.append(new_name);
  }
  return text;
}

}  // namespace vantorel
