#pragma once
// The statements one schema check generates for one document type beside
// its arrays' own: the history table's DDL in the archive database and the
// type's procedures in both databases. Every holder belongs to one database
// and one install phase and runs in the order its texts were appended
// (DocumentType::RunSchemaPhase).
#include <cstddef>

#include "database/ddl/sql_statement_list.h"

namespace vantorel {

struct DocumentSchemaLists {
  SqlStatementList history_drops;           // phase 1, archive: index and constraint drops
  SqlStatementList history_column_changes;  // phase 3, archive: renames, ALTER COLUMN, default changes
  SqlStatementList history_table;           // phase 4, archive: CREATE TABLE or ALTER TABLE ... ADD
  SqlStatementList history_keys;            // phase 6, archive
  SqlStatementList history_indexes;         // phase 7, archive
  SqlStatementList main_procedures;         // phase 10, main: create, alter and drop texts
  SqlStatementList archive_procedures;      // phase 10, archive, after the main ones

  // Frees every text.
  void Clear();
  bool Empty() const { return Size() == 0; }
  std::size_t Size() const;
};

}  // namespace vantorel
