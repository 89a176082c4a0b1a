// The refill of the number allocators of the context's numbered fields.
#include <variant>

#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "server/app_context/app_context.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgKeyCountersLoading = 1000176;
constexpr uint32_t kMsgKeyCountersLoaded = 1000177;

// Refills the numbered current fields of the node's arrays, depth-first in id
// order; false at the first failure.
bool ReloadNode(NodeDefinition& node, bool all, const AppContextSeams& seams, NSquemot::GeneralLog& log,
                Database& database) {
  if (node.HasTable()) {
    for (auto& [id, field] : node.current_fields) {
      auto* data_field = dynamic_cast<DataFieldDefinition*>(field);
      if (data_field == nullptr || !std::holds_alternative<KeySequence>(data_field->value_spec)) continue;
      // A gappy counter never hands a freed number out again, so only a
      // full reload reads it anew.
      if (!all && (data_field->role_flags & role_flag::kGappy) != 0) continue;
      if (!seams.load_free_numbers || !seams.load_free_numbers(*data_field, log, database)) return false;
    }
  }
  for (auto& [id, child] : node.child_nodes) {
    if (!ReloadNode(*child, all, seams, log, database)) return false;
  }
  return true;
}

}  // namespace

bool AppContext::ReloadKeyCounters(NSquemot::GeneralLog& log, Database& database, bool all) {
  (void)log.LogText(kMsgKeyCountersLoading, nullptr);
  for (DocumentType* type : document_types()) {
    if (type->root_array && !ReloadNode(*type->root_array, all, seams_, log, database)) return false;
  }
  (void)log.LogText(kMsgKeyCountersLoaded, nullptr);
  return true;
}

}  // namespace vantorel
