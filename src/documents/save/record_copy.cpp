// Copying the values of one record into another record of the same node.
#include "documents/field_value.h"
#include "documents/node_record.h"

namespace vantorel {

bool NodeRecord::CopyValuesFrom(NodeRecord& other) {
  for (const auto& [field, value] : other.values()) {
    FieldValue* own = Value(*field);
    if (own == nullptr || !own->CopyFrom(*value)) return false;
  }
  if (OrderNumber() != other.OrderNumber()) SetOrder(other.OrderNumber());
  if (IsDeleted() != other.IsDeleted()) SetDeleted(other.IsDeleted());
  return true;
}

}  // namespace vantorel
