/*
 * Builds the statement that renames an index: SQL Server gets a procedure call that includes the
 * table, PostgreSQL an ALTER INDEX that uses only the two index names, and another dialect an
 * empty text.
 */
#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {

std::u16string BuildRenameIndex(uint8_t dialect, std::u16string_view table, std::u16string_view old_name,
                                std::u16string_view new_name) {
  std::u16string text;
  if (dialect == kDialectSqlServer) {
    text = SqlServerRenameText(table, old_name, new_name, u"INDEX");
  } else if (dialect == kDialectPostgreSql) {
    text.append(u"ALTER INDEX ");
    AppendIdentifier(text, old_name, dialect);
    text.append(u" RENAME TO ");
    AppendIdentifier(text, new_name, dialect);
  }
  return text;
}

}  // namespace vantorel
