/*
 * Counts and runs the statements queued for one schema pass. A failure ends the execution but not
 * the walk over the lists, so that the remaining ones are still emptied.
 */
#include "database/sync/schema_statement_lists.h"

#include "database/database.h"

namespace vantorel {

size_t SchemaStatementLists::Size() const {
  return drops.Size() + column_changes.Size() + tables.Size() + keys.Size() + indexes.Size() + routines.Size();
}

bool RunSchemaStatements(Database& database, NSquemot::GeneralLog* log, SchemaStatementLists& lists) {
  SqlStatementList* const in_order[] = {&lists.drops, &lists.column_changes, &lists.tables,
                                        &lists.keys,  &lists.indexes,        &lists.routines};
  bool all_ran = true;
  for (SqlStatementList* list : in_order) {
    if (all_ran) {
      for (const std::u16string& text : *list) {
        if (!database.ExecDirect(log, text.c_str())) {
          all_ran = false;
          break;
        }
      }
    }
    // Reached after a failure too; otherwise unexecuted texts would remain for the next run.
    list->Clear();
  }
  return all_ran;
}

}  // namespace vantorel
