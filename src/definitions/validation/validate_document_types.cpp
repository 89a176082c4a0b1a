#include <string_view>
#include <unordered_set>

#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/validation/validation_messages.h"
#include "foundation/crypto/string_key_hash.h"

namespace vantorel {
namespace {

// Runs one pass over the root arrays of all types; false at the first
// failure. A type without a root (the reader never registers one) is passed
// over.
template <typename Pass>
bool ForEveryRoot(const std::vector<DocumentType*>& types, Pass pass) {
  for (DocumentType* type : types) {
    if (type->root_array != nullptr && !pass(*type, *type->root_array)) return false;
  }
  return true;
}

}  // namespace

bool DefinitionContext::ValidateDocumentTypes(NSquemot::GeneralLog& log) {
  const std::vector<DocumentType*>& types = document_types();
  if (!ForEveryRoot(types, [&log](DocumentType&, ArrayDefinition& root) { return root.Link(log); })) return false;
  if (!ForEveryRoot(types, [&log](DocumentType&, ArrayDefinition& root) { return root.InheritLocations(log); })) {
    return false;
  }
  if (!ForEveryRoot(types, [&log](DocumentType&, ArrayDefinition& root) { return root.CheckKeys(log); })) return false;
  const auto finish = [&log](DocumentType& type, ArrayDefinition& root) {
    type.BuildRights();
    return root.Finish(log);
  };
  if (!ForEveryRoot(types, finish)) return false;

  // Node ids and field ids of 100 and more share one number space across the
  // instance, and so do the table names.
  std::unordered_set<uint32_t> ids;
  std::unordered_set<std::u16string_view, NSquemot::Crc64KeyHash> table_names;
  for (const DocumentType* type : types) {
    for (const auto& [node_id, node] : type->nodes_by_id) {
      if (!ids.insert(node_id).second) {
        ReportDefinitionError(log, kMsgCrossCheckId, node_id);
        return false;
      }
    }
    for (const auto& [field_id, field] : type->fields_by_id) {
      if (!ids.insert(field_id).second) {
        ReportDefinitionError(log, kMsgCrossCheckId, field_id);
        return false;
      }
    }
    for (const auto& entry : type->arrays_by_table) {
      if (!table_names.insert(entry.name).second) {
        ReportDefinitionError(log, kMsgCrossCheckTableName, entry.name);
        return false;
      }
    }
  }

  if (references_.Array(ReferencedArray::kUsersArea) == nullptr) {
    ReportDefinitionError(log, kMsgNoUsersArea, std::u16string_view());
    return false;
  }
  return true;
}

}  // namespace vantorel
