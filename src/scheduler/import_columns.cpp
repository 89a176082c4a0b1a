/*
 * Checks the columns of an import against the definitions and a role's rights, and works out which
 * nodes they lead through. PrepareImportColumns resolves the type and the fields, then climbs from
 * each column's node to the root, and stops at the first refusal with a message and its argument.
 * The other two functions are a detail text for bad values and the test for the users table, which
 * the climb uses too.
 */
#include "scheduler/import_columns.h"

#include <algorithm>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"
#include "scheduler/import_files.h"

namespace vantorel {

// Row 12 and field price give "12->price". The limit counts UTF-16 units, and a cut may end one
// unit short of it.
std::u16string ImportBadValueDetail(uint64_t row, std::u16string_view field_name) {
  std::u16string detail = NSquemot::ToUtf16(std::to_string(row)) + u"->" + std::u16string(field_name);
  if (detail.size() > kImportDetailLimit) {
    std::size_t keep = kImportDetailLimit;
    // A high surrogate as the last kept unit would lose its partner.
    if (detail[keep - 1] >= 0xD800 && detail[keep - 1] <= 0xDBFF) --keep;
    detail.resize(keep);
  }
  return detail;
}

bool IsImportUsersNode(DefinitionContext& definitions, const NodeDefinition& node) {
  const DocumentType* users = definitions.role_catalog().Type(CatalogType::kUsersRegister);
  // Nodes are compared by address, so the node must come from the same definitions.
  return users != nullptr && static_cast<const NodeDefinition*>(users->root_array.get()) == &node;
}

bool PrepareImportColumns(DefinitionContext& definitions, std::u16string_view type_name,
                          const std::vector<uint32_t>& column_ids, uint16_t role, std::u16string_view job_name,
                          ImportColumnPlan& plan, ImportPlanRefusal& refusal) {
  // Clears what an earlier call left. A refusal returns with the plan partly filled, so it is
  // usable only on true.
  plan = ImportColumnPlan{};
  const auto refuse = [&](uint32_t message, std::u16string argument) {
    refusal = ImportPlanRefusal{message, std::move(argument)};
    return false;
  };
  plan.type = definitions.FindDocumentType(type_name);
  if (plan.type == nullptr) return refuse(kMsgImportStructure, std::u16string(job_name));
  // Role 0 has no index: every bit test below fails for it.
  const uint32_t role_index = static_cast<uint32_t>(role) - 1U;
  if (role == 0 || !plan.type->RoleBit(role_index, kRightCurrentView)) {
    return refuse(kMsgImportNoRight, plan.type->name());
  }
  std::vector<const NodeDefinition*> column_nodes;
  for (const uint32_t id : column_ids) {
    const FieldDefinition* field = definitions.FindField(id);
    if (field == nullptr || &field->document_type() != plan.type || (field->IsStored() && field->IsMetaField())) {
      return refuse(kMsgImportStructure, std::u16string(job_name));
    }
    if (!field->RoleBit(role_index, kRightThird))
      return refuse(kMsgImportNoRight, NSquemot::ToUtf16(std::to_string(id)));
    plan.fields.push_back(field);
    // Several columns of one node share a single path, in the order the nodes first appear.
    if (std::find(column_nodes.begin(), column_nodes.end(), &field->node()) == column_nodes.end()) {
      column_nodes.push_back(&field->node());
    }
  }
  const auto is_column = [&](const FieldDefinition* field) {
    return std::find(plan.fields.begin(), plan.fields.end(), field) != plan.fields.end();
  };
  for (const NodeDefinition* column_node : column_nodes) {
    std::vector<const NodeDefinition*> path;
    if (IsImportUsersNode(definitions, *column_node)) plan.users = true;
    // The role needs the view right on every ancestor, not just on the column's own node.
    for (const NodeDefinition* node = column_node; node != nullptr; node = node->parent) {
      if (!node->RoleBit(role_index, kRightCurrentView)) {
        return refuse(kMsgImportNoRight, std::u16string(node->TableName()));
      }
      // The root is left out, so a column of the root has an empty path.
      if (node->parent != nullptr) path.push_back(node);
      if (IsImportUsersNode(definitions, *node)) plan.users = true;
      for (const auto& [field_id, field] : node->fields) {
        const FieldDefinition* candidate = field.get();
        if (!candidate->IsConditionalIdentity() || is_column(candidate)) continue;
        // Paths can share ancestors, so a field may turn up repeatedly but is listed once.
        if (std::find(plan.conditional_fields.begin(), plan.conditional_fields.end(), candidate) ==
            plan.conditional_fields.end()) {
          plan.conditional_fields.push_back(candidate);
        }
      }
    }
    // Collected from the bottom up, so turned round to start just below the root.
    std::reverse(path.begin(), path.end());
    plan.paths.push_back(std::move(path));
  }
  return true;
}

}  // namespace vantorel
