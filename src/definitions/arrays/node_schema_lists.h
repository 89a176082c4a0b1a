#pragma once
// The statements one schema check generates for one node: its main and
// archive tables, their column changes, keys and indexes, its views and its
// procedures. Every holder belongs to one database and one install phase and
// runs in the order its texts were appended; the installer runs a phase for
// every node of a type (NodeDefinition::RunSchemaPhase).
#include <cstddef>

#include "database/ddl/sql_statement_list.h"

namespace vantorel {

// The install phases of a node's statements.
inline constexpr int kFirstSchemaPhase = 1;
inline constexpr int kLastSchemaPhase = 10;

struct NodeSchemaLists {
  SqlStatementList main_table;             // phase 4: CREATE TABLE, or ALTER TABLE ... ADD of new columns
  SqlStatementList archive_table;          // phase 4
  SqlStatementList main_index_drops;       // phase 1
  SqlStatementList archive_index_drops;    // phase 1
  SqlStatementList main_constraint_drops;  // phase 1
  SqlStatementList main_late_constraints;  // phase 5: the primary key of the main table
  SqlStatementList main_renames;           // phase 2: column renames, NULL fills
  SqlStatementList archive_renames;        // phase 2
  SqlStatementList main_column_changes;    // phase 3: default drops, ALTER COLUMN, default sets, legacy drops, time fix
  SqlStatementList archive_column_changes;  // phase 3
  SqlStatementList main_keys;               // phase 6
  SqlStatementList archive_keys;            // phase 6
  SqlStatementList main_indexes;            // phase 7
  SqlStatementList archive_indexes;         // phase 7
  SqlStatementList views;                   // phase 9, main database
  SqlStatementList main_procedures;         // phase 10
  SqlStatementList archive_procedures;      // phase 10

  // Frees every text.
  void Clear();
  bool Empty() const;
  std::size_t Size() const;
};

}  // namespace vantorel
