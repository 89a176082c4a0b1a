#pragma once
// Queues a declared table against the schema snapshot: CREATE TABLE with its
// keys and indexes when the database lacks it, otherwise the statements of
// the table comparison.
namespace vantorel {

class ExistingSchema;
class SqlStatementList;
class SqlTableDef;

// Returns the comparison's result, or true for a new table. Texts are Unicode.
// The snapshot's maps are only read; the comparison marks the index rows
// whose drop it queued.
bool SyncTable(SqlStatementList& tables, SqlStatementList& column_changes, SqlStatementList& keys,
               SqlStatementList& indexes, SqlStatementList& drops, SqlTableDef& table, ExistingSchema& snapshot,
               SqlStatementList& foreign_key_drops);

}  // namespace vantorel
