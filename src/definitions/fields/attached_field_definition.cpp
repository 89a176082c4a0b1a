/*
 * Settles an attached field's erase mode: its own setting wins, and only "inherit" asks the join
 * target, which linking must have set.
 */
#include "definitions/fields/attached_field_definition.h"

namespace vantorel {

AttachedFieldDefinition::AttachedFieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id,
                                                 NodeDefinition& owner_node)
    : FieldDefinition(log, field_id, owner_node) {}

uint8_t AttachedFieldDefinition::EraseMode() const {
  const uint8_t own = OwnEraseMode();
  return own == erase_mode::kInherit ? join_target->EraseMode() : own;
}

}  // namespace vantorel
