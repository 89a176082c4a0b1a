#pragma once
// The statement lists of one schema pass, by kind, and the run that executes
// them. The order of the members is the order in which they run: what is
// dropped goes first, columns change before new tables, keys and indexes
// follow their tables, and routines and views come last because they read
// the tables. Within a list the texts run in the order queued, so a grant
// runs after the CREATE it belongs to.
#include <cstddef>

#include "database/ddl/sql_statement_list.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class Database;

struct SchemaStatementLists {
  SqlStatementList drops;           // DROP INDEX, foreign-key drops
  SqlStatementList column_changes;  // renames, default drops, ALTER COLUMN, default sets
  SqlStatementList tables;          // CREATE TABLE, ALTER TABLE ... ADD of new columns
  SqlStatementList keys;            // primary and foreign keys, SET WITHOUT CLUSTER
  SqlStatementList indexes;         // CREATE [UNIQUE] INDEX, index renames
  SqlStatementList routines;        // routines and views with their grants, their drops

  size_t Size() const;
};

// Executes every text with Database::ExecDirect on `database`, list by list
// in the order above, and stops at the first statement that fails (which
// ExecDirect has reported to `log` with the statement's text). Every list is
// empty afterwards: the texts after a failure are dropped unexecuted.
[[nodiscard]] bool RunSchemaStatements(Database& database, NSquemot::GeneralLog* log, SchemaStatementLists& lists);

}  // namespace vantorel
