/*
 * Sizes the per-role arrays of the field, node and document type settings from the role count when
 * the object is built and gives them their starting values.
 */
#include "definitions/rights/role_settings.h"

namespace vantorel {

std::vector<uint8_t> InitialHistoryPresence(uint16_t role_count) {
  std::vector<uint8_t> presence(role_count, 0);
  // A role count of 0 leaves no element to set, so the write is skipped; a count of 3 gives 1, 0,
  // 0.
  if (!presence.empty()) presence[0] = 1;
  return presence;
}

FieldRoleSettings::FieldRoleSettings(FieldDefinition* owner_field, uint16_t role_count)
    : owner(owner_field),
      history_presence(InitialHistoryPresence(role_count)),
      current_presence(role_count, 0),
      writable(role_count, 1) {}

NodeRoleSettings::NodeRoleSettings(NodeDefinition* owner_node, uint16_t role_count)
    : owner(owner_node), history_presence(InitialHistoryPresence(role_count)), current_presence(role_count, 0) {}

DocumentTypeRoleSettings::DocumentTypeRoleSettings(DocumentType* owner_type, uint16_t role_count)
    : owner(owner_type),
      history_presence(InitialHistoryPresence(role_count)),
      current_presence(role_count, 0),
      history_admin_filter(role_count),
      current_admin_filter(role_count) {}

}  // namespace vantorel
