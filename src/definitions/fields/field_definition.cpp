/*
 * Holds what the kinds of field share: registration, access to the number allocator and the rights
 * of the roles. Construction enters a field in its type's map and in the instance registry, and
 * destruction takes it out of both. The number operations go to the KeySequence in value_spec and
 * give a neutral answer when there is none. BuildRights condenses the settings into the bitmap
 * that RoleBit reads, so a later change of the settings shows only after another call.
 */
#include "definitions/fields/field_definition.h"

#include "definitions/definition_context.h"
#include "definitions/definition_messages.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

FieldDefinition::FieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id, NodeDefinition& owner_node)
    : settings(std::make_unique<FieldRoleSettings>(this, owner_node.document_type().context().role_count())),
      id(field_id),
      node_(owner_node) {
  // Lower ids are entered in neither registry. The registries receive a pointer whose derived part
  // is not built yet, so during this call they may store it but not use its pure virtual queries.
  if (field_id < kFirstOrdinaryFieldId) return;
  DocumentType& type = owner_node.document_type();
  // The instance registry is asked only once the type has taken the field.
  if (!type.fields_by_id.emplace(field_id, this).second || !type.context().RegisterField(field_id, this)) {
    type.context().ReportDefinitionError(log, kMsgDuplicateFieldId, field_id);
  }
}

FieldDefinition::~FieldDefinition() {
  // The values, the bitmap and the path go with the members.
  settings.reset();
  // The node and its type are reached through a reference, so both must still be alive when a
  // field is destroyed.
  DocumentType& type = document_type();
  auto entry = type.fields_by_id.find(id);
  // A field refused as a duplicate finds the first holder under its id here, and must leave that
  // entry alone.
  if (entry != type.fields_by_id.end() && entry->second == this) type.fields_by_id.erase(entry);
  // The instance-wide entry goes too, so that no registry outlives its field.
  type.context().UnregisterField(id, this);
  dependents.clear();
}

const QString* FieldDefinition::ElementName() const { return element_path.empty() ? nullptr : &element_path.back(); }

bool FieldDefinition::GenerateNumbering(NSquemot::GeneralLog& /*log*/, ExistingSchema& /*main_snapshot*/,
                                        ExistingSchema& /*archive_snapshot*/, bool& /*changed*/,
                                        bool /*forced_rebuild*/) {
  return true;
}

int64_t FieldDefinition::TakeNumber() {
  auto* sequence = std::get_if<KeySequence>(&value_spec);
  return sequence != nullptr ? sequence->TakeNumber() : 0;
}

int64_t FieldDefinition::LastNumber() {
  auto* sequence = std::get_if<KeySequence>(&value_spec);
  return sequence != nullptr ? sequence->LastNumber() : 0;
}

bool FieldDefinition::RegisterNumber(int64_t /*old_value*/, int64_t value) {
  auto* sequence = std::get_if<KeySequence>(&value_spec);
  if (sequence == nullptr) return true;
  return sequence->RegisterNumber(value, IsUnique(), document_type().context().settings().free_number_limit);
}

DocumentType& FieldDefinition::document_type() const { return node_.document_type(); }

void FieldDefinition::BuildRights() {
  if (!settings) return;
  const uint16_t role_count = document_type().context().role_count();
  rights.Reset(role_count);
  for (uint16_t index = 0; index < role_count; ++index) {
    // The settings lists may be shorter than the role count; a role beyond the end of a list lacks
    // what that list grants.
    const bool current = index < settings->current_presence.size() && settings->current_presence[index] != 0;
    const bool writable = index < settings->writable.size() && settings->writable[index] != 0;
    if (current) rights.Set(index, kRightCurrentView);
    if (index < settings->history_presence.size() && settings->history_presence[index] != 0) {
      rights.Set(index, kRightHistoryView);
    }
    // Write permission counts only together with the current view: a role that is writable but
    // present only in the history gets kRightHistoryView alone.
    if (current && writable) rights.Set(index, kRightThird);
  }
}

}  // namespace vantorel
