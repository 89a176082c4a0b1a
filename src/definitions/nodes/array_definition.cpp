#include "definitions/nodes/array_definition.h"

#include "definitions/definition_context.h"
#include "definitions/definition_messages.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {
ArrayDefinition::ArrayDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type,
                                 std::u16string table_name, NodeDefinition* parent_node)
    : NodeDefinition(log, node_id, type, parent_node), table_name_(std::move(table_name)) {
  if (!type.arrays_by_table.Insert(table_name_, this)) {
    type.context().ReportDefinitionError(log, kMsgDuplicateTableName, node_id);
    return;
  }
  // A stem that another type's array registered first stays with that array.
  (void)type.context().RegisterArray(ArrayTableStem(table_name_), this);
  // Only a registered array may become the add-on array: one the reader drops
  // must leave no pointer behind.
  if (parent != nullptr && parent->parent == nullptr && type.add_on_array == nullptr &&
      table_name_.size() > kAddOnSuffix.size() && table_name_.ends_with(kAddOnSuffix)) {
    type.add_on_array = this;
  }
}

ArrayDefinition::~ArrayDefinition() {
  DocumentType& type = document_type();
  (void)type.arrays_by_table.EraseIfRefersTo(table_name_, this);
  type.context().UnregisterArray(ArrayTableStem(table_name_), this);
  if (type.add_on_array == this) type.add_on_array = nullptr;
}

bool ArrayDefinition::HasAddOnTableName() const {
  return parent != nullptr && parent->parent == nullptr && parent->HasTable() &&
         table_name_.size() == parent->TableName().size() + kAddOnSuffix.size() && table_name_.ends_with(kAddOnSuffix);
}

}  // namespace vantorel
