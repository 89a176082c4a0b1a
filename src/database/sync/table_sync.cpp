/*
 * Chooses between creating and comparing a declared table by looking up its name in the snapshot.
 */
#include "database/sync/table_sync.h"

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {

bool SyncTable(SqlStatementList& tables, SqlStatementList& column_changes, SqlStatementList& keys,
               SqlStatementList& indexes, SqlStatementList& drops, SqlTableDef& table, ExistingSchema& snapshot,
               SqlStatementList& foreign_key_drops) {
  if (snapshot.FindTable(SchemaLookupName(snapshot.dialect, table.Name())) != ExistingSchema::kNotFound) {
    // QueueAlter takes indexes before keys, while SyncTable takes keys first. Both have the same
    // type, so the compiler would not notice a swap.
    return table.QueueAlter(tables, column_changes, indexes, keys, drops, snapshot, true, &foreign_key_drops);
  }
  tables.Append(table.CreateStatement(indexes, keys, true));
  return true;
}

}  // namespace vantorel
