/*
 * Inverts the foreign keys in one pass, from field-to-key into key-to-fields, so a query costs one
 * hash look-up. Entries are bare pointers: join targets must be set before construction, and the
 * definitions must outlive the index.
 */
#include "definitions/document_procedures/document_reference_index.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {

DocumentReferenceIndex::DocumentReferenceIndex(const std::vector<DocumentType*>& types) {
  for (const DocumentType* type : types) {
    for (const auto& entry : type->arrays_by_table) {
      const ArrayDefinition* array = entry.value;
      for (const auto& [id, field] : array->fields) {
        if (field->join_target != nullptr && field->IsForeignKey()) {
          by_key_[field->join_target].push_back({type, array, field.get()});
        }
      }
    }
  }
}

std::span<const DocumentReferenceIndex::Referrer> DocumentReferenceIndex::To(const FieldDefinition* key) const {
  if (key == nullptr) return {};
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return {};
  // The span views the vector inside the map and dies with the index.
  return found->second;
}

}  // namespace vantorel
