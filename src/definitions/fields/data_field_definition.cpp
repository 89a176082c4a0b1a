/*
 * Answers the queries of a stored field that combine several flags or need the join target, and
 * fits the field's type, length and scale to the database settings.
 */
#include "definitions/fields/data_field_definition.h"

namespace vantorel {

DataFieldDefinition::DataFieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id, NodeDefinition& owner_node,
                                         std::u16string name)
    : FieldDefinition(log, field_id, owner_node), name_(std::move(name)) {}

std::u16string_view DataFieldDefinition::JoinTargetName() const {
  return join_target != nullptr ? join_target->Name() : std::u16string_view();
}

// The value_spec of a primary key or identity field is for its number allocator, so it does not
// count as a default.
bool DataFieldDefinition::HasDefault() const { return HasValueSpec() && !IsIdentity() && !IsPrimaryKey(); }

bool DataFieldDefinition::IsKeyOrJoin() const {
  return IsPrimaryKey() || IsForeignKey() || IsJoinField() || IsJoinSizeField();
}

bool DataFieldDefinition::IsServerFilled() const {
  return IsPrimaryKey() || IsOwnerKey() || IsAuthorField() || IsForeignKey() || IsIdentity() ||
         IsConditionalIdentity() || IsTimestampField();
}

void DataFieldDefinition::NormaliseDataType(const DataTypeSettings& settings) {
  // The qualifier is needed because the member function of the same name hides the free one.
  const FieldDataType fitted = vantorel::NormaliseDataType(FieldDataType{data_type, length, scale}, settings);
  data_type = fitted.data_type;
  length = fitted.length;
  scale = fitted.scale;
}

}  // namespace vantorel
