#include "definitions/rights/role_catalog.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {

RoleCatalog::RoleCatalog(DefinitionContext* owner_context) : owner_(owner_context) {}

void RoleCatalog::Clear() { initial_bindings_.clear(); }

void RoleCatalog::DropReferencesInto(const DocumentType& type) {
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
