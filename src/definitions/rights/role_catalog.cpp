/*
 * Resets the catalogue in two separate ways. Clear empties what one schema check and the reader
 * collected but keeps the slots, while DropReferencesInto empties just the slots that lead into
 * one document type.
 */
#include "definitions/rights/role_catalog.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {

RoleCatalog::RoleCatalog(DefinitionContext* owner_context) : owner_(owner_context) {}

void ArchiveSchemaLists::Clear() {
  for (SqlStatementList* list : {&statements.drops, &statements.column_changes, &statements.tables, &statements.keys,
                                 &statements.indexes, &statements.routines, &views, &post_install_calls}) {
    list->Clear();
  }
}

void MainSchemaLists::Clear() {
  // The base version is hidden by this one and not virtual, so it must be called by name.
  ArchiveSchemaLists::Clear();
  functions.Clear();
}

void RoleCatalog::Clear() {
  main_lists_.Clear();
  archive_lists_.Clear();
  lossy_change_ = 0;
  hazardous_change_ = 0;
  for (auto& tables : retyped_tables_) tables.clear();
  for (auto& views : dropped_views_) views.clear();
  initial_bindings_.clear();
}

bool RoleCatalog::IsViewDropped(bool archive, std::u16string_view view) const {
  const auto& views = dropped_views_[archive ? 1 : 0];
  return views.find(view) != views.end();
}

void RoleCatalog::DropReferencesInto(const DocumentType& type) {
  // Taken by reference so that the null reaches the slot itself. Arrays and fields are asked for
  // their type, so this must run while they still exist.
  for (ArrayDefinition*& array : arrays_) {
    if (array != nullptr && &array->document_type() == &type) array = nullptr;
  }
  for (FieldDefinition*& field : fields_) {
    if (field != nullptr && &field->document_type() == &type) field = nullptr;
  }
  for (DocumentType*& slot : types_) {
    if (slot == &type) slot = nullptr;
  }
}

}  // namespace vantorel
