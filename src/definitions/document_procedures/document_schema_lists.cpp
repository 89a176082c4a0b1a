/*
 * Runs each whole-struct operation over one array of pointers to the lists, so clearing and
 * counting cover the same lists.
 */
#include "definitions/document_procedures/document_schema_lists.h"

#include <array>

namespace vantorel {
namespace {

// Serves const and mutable callers alike. A list added to the struct must be entered here too,
// with the 7 raised.
template <typename Lists, typename List>
std::array<List*, 7> AllDocumentLists(Lists& lists) {
  return {&lists.history_drops,   &lists.history_column_changes, &lists.history_table,     &lists.history_keys,
          &lists.history_indexes, &lists.main_procedures,        &lists.archive_procedures};
}

}  // namespace

void DocumentSchemaLists::Clear() {
  for (SqlStatementList* list : AllDocumentLists<DocumentSchemaLists, SqlStatementList>(*this)) list->Clear();
}

std::size_t DocumentSchemaLists::Size() const {
  std::size_t size = 0;
  for (const SqlStatementList* list : AllDocumentLists<const DocumentSchemaLists, const SqlStatementList>(*this)) {
    size += list->Size();
  }
  return size;
}

}  // namespace vantorel
