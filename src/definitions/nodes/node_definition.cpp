/*
 * Keeps a node registered with its document type for as long as it lives, and derives its rights
 * and admin filter from its role settings. The constructor enters the node under its id and the
 * destructor takes it out, so the type must outlive its nodes. BuildRights needs the settings that
 * FreeRoleSettingsTree drops.
 */
#include "definitions/nodes/node_definition.h"

#include "definitions/definition_context.h"
#include "definitions/definition_messages.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {

NodeDefinition::NodeDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type,
                               NodeDefinition* parent_node)
    : parent(parent_node),
      id(node_id),
      settings(std::make_unique<NodeRoleSettings>(this, type.context().role_count())),
      document_type_(type) {
  // emplace keeps the first node of an id; a duplicate is reported but still constructed, just not
  // registered.
  if (!type.nodes_by_id.emplace(node_id, this).second) {
    type.context().ReportDefinitionError(log, kMsgDuplicateNodeId, node_id);
  }
}

NodeDefinition::~NodeDefinition() {
  settings.reset();
  fields_by_name.Clear();
  current_fields_by_name.Clear();
  current_child_nodes.clear();
  current_fields.clear();
  element_path.clear();
  rights.Release();
  fields.clear();
  child_nodes.clear();
  auto entry = document_type_.nodes_by_id.find(id);
  // The pointer test stops a duplicate from removing the entry of the node that holds the id.
  if (entry != document_type_.nodes_by_id.end() && entry->second == this) document_type_.nodes_by_id.erase(entry);
}

const QString* NodeDefinition::ElementName() const { return element_path.empty() ? nullptr : &element_path.back(); }

bool NodeDefinition::HasRowKey() const {
  const NodeDefinition* node = this;
  while (node != nullptr && !node->HasTable()) node = node->parent;
  // The nearest node with a table, this one included, decides: true when it has a parent, false
  // when it is the root or none is found.
  return node != nullptr && node->parent != nullptr;
}

NodeDefinition* NodeDefinition::FindKeyNode(const FieldDefinition* field) {
  if (key_field == field) return this;
  for (auto& [child_id, child] : child_nodes) {
    if (NodeDefinition* found = child->FindKeyNode(field)) return found;
  }
  return nullptr;
}

void NodeDefinition::BuildRights() {
  if (!settings) return;
  const uint16_t role_count = document_type_.context().role_count();
  rights.Reset(role_count);
  admin_filter.Reset(role_count);
  for (const auto& [role, text] : settings->admin_select) {
    // Roles are numbered from 1 here, so role_count itself is still valid.
    if (!text.empty() && role <= role_count) admin_filter.Set(role);
  }
  for (uint16_t index = 0; index < role_count; ++index) {
    if (index < settings->current_presence.size() && settings->current_presence[index] != 0) {
      rights.Set(index, kRightCurrentView);
    }
    if (index < settings->history_presence.size() && settings->history_presence[index] != 0) {
      rights.Set(index, kRightHistoryView);
    }
  }
}

// Once the settings are gone, BuildRights returns at once and leaves the existing bitmaps as they
// are.
void NodeDefinition::FreeRoleSettingsTree() {
  settings.reset();
  for (auto& [field_id, field] : fields) field->settings.reset();
  for (auto& [child_id, child] : child_nodes) child->FreeRoleSettingsTree();
}

}  // namespace vantorel
