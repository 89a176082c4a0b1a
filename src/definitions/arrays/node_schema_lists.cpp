/*
 * Treats the statement lists of one node as a single collection, so that clearing and counting
 * need no code per list. Both walk the same array of pointers into the struct, and emptiness
 * follows from the count.
 */
#include "definitions/arrays/node_schema_lists.h"

#include <array>

namespace vantorel {
namespace {

// Lists and List are either both const or both not, which lets Clear and the const Size share one
// enumeration. A list added to the struct must be added here too, or Clear and Size pass over it.
template <typename Lists, typename List>
std::array<List*, 17> AllNodeLists(Lists& lists) {
  return {&lists.main_table,
          &lists.archive_table,
          &lists.main_index_drops,
          &lists.archive_index_drops,
          &lists.main_constraint_drops,
          &lists.main_late_constraints,
          &lists.main_renames,
          &lists.archive_renames,
          &lists.main_column_changes,
          &lists.archive_column_changes,
          &lists.main_keys,
          &lists.archive_keys,
          &lists.main_indexes,
          &lists.archive_indexes,
          &lists.views,
          &lists.main_procedures,
          &lists.archive_procedures};
}

}  // namespace

void NodeSchemaLists::Clear() {
  for (SqlStatementList* list : AllNodeLists<NodeSchemaLists, SqlStatementList>(*this)) list->Clear();
}

bool NodeSchemaLists::Empty() const { return Size() == 0; }

std::size_t NodeSchemaLists::Size() const {
  std::size_t size = 0;
  for (const SqlStatementList* list : AllNodeLists<const NodeSchemaLists, const SqlStatementList>(*this))
    size += list->Size();
  return size;
}

}  // namespace vantorel
