#pragma once
// The history table of a type as the per-type generation declares it on
// PostgreSQL, for tests that install only arrays or single procedures but
// call routines that write history rows.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/document_procedures/history_table.h"

namespace vantorel::test_support {

// The CREATE TABLE of ht_<stem> followed by its indexes; no foreign keys,
// so that the history rows need no users table.
inline std::vector<std::u16string> HistoryTableStatements(std::u16string_view stem) {
  HistoryTableOptions options;
  options.dialect = kDialectPostgreSql;
  options.folder_version = u"1";
  options.foreign_keys = false;
  const std::unique_ptr<SqlTableDef> declaration = HistoryTableDeclaration(stem, options);
  SqlStatementList indexes;
  SqlStatementList keys;
  std::vector<std::u16string> statements{declaration->CreateStatement(indexes, keys, true)};
  for (const std::u16string& text : indexes) statements.push_back(text);
  return statements;
}

}  // namespace vantorel::test_support
