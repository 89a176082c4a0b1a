#include "definitions/definition_references.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {

void DefinitionReferences::DropReferencesInto(const DocumentType& type) {
  for (ArrayDefinition*& array : arrays_) {
    if (array != nullptr && &array->document_type() == &type) array = nullptr;
  }
  for (FieldDefinition*& field : fields_) {
    if (field != nullptr && &field->document_type() == &type) field = nullptr;
  }
}

}  // namespace vantorel
