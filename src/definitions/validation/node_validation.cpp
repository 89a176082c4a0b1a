// The validation passes of the nodes: linking, location names, key checks
// and the finish with element paths and rights.
#include <algorithm>
#include <string>
#include <string_view>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/validation/location_paths.h"
#include "definitions/validation/validation_messages.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kDocumentKey = u"pdk";
constexpr std::u16string_view kRowKey = u"psk";
constexpr std::u16string_view kRowOwnerKey = u"tak";
constexpr std::u16string_view kTopKey = u"tdk";

// Whether `node` has the key fields of rows of a root table (pdk) or of a
// nested table (psk, tak, tdk).
bool HasKeyFields(const NodeDefinition& node, bool root_rows) {
  if (root_rows) return node.LookupField(kDocumentKey) != nullptr;
  return node.LookupField(kRowKey) != nullptr && node.LookupField(kRowOwnerKey) != nullptr &&
         node.LookupField(kTopKey) != nullptr;
}

// The first child of `mirror_parent`, in ascending id order, whose settings
// hold the join key and the table name of `settings`.
NodeDefinition* FindMirrorChild(const NodeDefinition& mirror_parent, const NodeRoleSettings& settings) {
  for (const auto& [child_id, child] : mirror_parent.child_nodes) {
    if (child->settings != nullptr && child->settings->join_key == settings.join_key &&
        child->settings->name == settings.name) {
      return child.get();
    }
  }
  return nullptr;
}

}  // namespace

bool NodeDefinition::Link(NSquemot::GeneralLog& log) {
  return std::all_of(child_nodes.begin(), child_nodes.end(), [&log](auto& entry) { return entry.second->Link(log); });
}

// Works from the bottom up: a child's list must be final before it is folded into this node's. The
// fields are linked in the same walk, which needs all nodes linked before, because attached fields
// read the mirror and target of their node.
bool NodeDefinition::InheritLocations(NSquemot::GeneralLog& log) {
  // The root's list stays as it is: the document element is its own.
  const bool merges = !IsTypeRoot() && settings != nullptr;
  // Lets only the first non-empty list fill an empty one. Starting empty, the lists {a, b}, {c}
  // and {a} give {a, b}, then {}, then {} again; without the flag the last one would bring a back.
  bool nothing_taken = true;
  for (auto& [child_id, child] : child_nodes) {
    if (!child->InheritLocations(log)) return false;
    if (merges) MergeLocationNames(settings->location_names, LocationNamesOf(*child), nothing_taken);
  }
  for (auto& [field_id, field] : fields) {
    const LocationNames& names = LocationNamesOf(*field);
    // A field without names is skipped, as folding its empty list would empty the node's. A
    // child's empty list is folded and does just that.
    if (!names.empty()) {
      if (merges) MergeLocationNames(settings->location_names, names, nothing_taken);
      field->field_flags |= field_flag::kHasLocationNames;
    }
    if (!field->Link(log)) return false;
  }
  return true;
}

bool NodeDefinition::CheckKeys(NSquemot::GeneralLog& log) {
  return std::all_of(child_nodes.begin(), child_nodes.end(),
                     [&log](auto& entry) { return entry.second->CheckKeys(log); });
}

bool NodeDefinition::Finish(NSquemot::GeneralLog& log) {
  for (auto& [child_id, child] : child_nodes) {
    if (!child->Finish(log)) return false;
  }
  for (auto& [field_id, field] : fields) {
    if (!field->Finish(log)) return false;
  }
  if (IsTypeRoot()) {
    const std::u16string& name = document_type_.name();
    element_path.assign(1, QString::fromUtf16(name.data(), static_cast<int>(name.size())));
  } else {
    const NodeDefinition* reference = PathReferenceNode();
    const std::size_t reference_length = reference != nullptr ? LocationNamesOf(*reference).size() : 0;
    // With own names {a, b} and a reference list {a} the path is b; a node whose list is no longer
    // than the reference's gets an empty path.
    element_path = ElementPathBelow(LocationNamesOf(*this), reference_length);
  }
  BuildRights();
  return true;
}

bool ArrayDefinition::CheckKeys(NSquemot::GeneralLog& log) {
  if (!NodeDefinition::CheckKeys(log)) return false;
  if (HasKeyFields(*this, IsTypeRoot())) return true;
  document_type().context().ReportDefinitionError(log, kMsgMissingKeyFields, table_name_);
  return false;
}

// The order matters: the key owner decides where the mirror is found, and the children are linked
// last because a nested attached node reads its parent's mirror.
bool AttachedDocumentDefinition::Link(NSquemot::GeneralLog& log) {
  DefinitionContext& context = document_type().context();
  if (settings == nullptr) {
    context.ReportDefinitionError(log, kMsgNodeWithoutSettings, id);
    return false;
  }
  // A negative key_prev means no owner and must not reach the cast, where -1 would become the id
  // 4294967295.
  const auto owner = settings->key_prev < 0
                         ? document_type().nodes_by_id.end()
                         : document_type().nodes_by_id.find(static_cast<uint32_t>(settings->key_prev));
  key_owner = owner != document_type().nodes_by_id.end() ? owner->second : nullptr;
  if (key_owner == nullptr || key_owner->IsMetaNode()) {
    context.ReportDefinitionError(log, kMsgKeyOwnerNotFound, id);
    return false;
  }
  target = context.FindArrayByTable(settings->name);
  // Under a key owner with a table the node mirrors the target array itself. The cast in the next
  // case relies on a parent without a table being an attached document.
  if (key_owner->HasTable()) {
    mirror = target;
  } else if (parent != nullptr && !parent->HasTable()) {
    // Nested inside another attached node: the matching node of what that
    // node mirrors.
    const NodeDefinition* parent_mirror = static_cast<const AttachedDocumentDefinition*>(parent)->mirror;
    mirror = parent_mirror != nullptr ? FindMirrorChild(*parent_mirror, *settings) : nullptr;
  } else {
    mirror = nullptr;
  }
  if (target == nullptr || mirror == nullptr || target->IsMetaNode() || mirror->IsMetaNode()) {
    context.ReportDefinitionError(log, kMsgOwnNodeNotFound, id);
    return false;
  }
  if (key_owner != parent) key_owner->node_flags |= kNodeKeyOwner;
  return NodeDefinition::Link(log);
}

// Relies on Link having set key_owner and target, both checked there. The node itself must carry
// the key fields, and whether its target is a root decides which ones.
bool AttachedDocumentDefinition::CheckKeys(NSquemot::GeneralLog& log) {
  if (!NodeDefinition::CheckKeys(log)) return false;
  DefinitionContext& context = document_type().context();
  key_field = key_owner->LookupField(settings->join_key);
  if (key_field == nullptr) {
    context.ReportDefinitionError(log, kMsgKeyFieldNotFound, id);
    return false;
  }
  const bool root_rows = target->IsTypeRoot();
  // The key field points at pdk for rows of a root table and at psk for nested rows. Once set,
  // this keeps DataFieldDefinition::Finish from seeking an initial binding. An attached key field
  // keeps the join_target from its own Link.
  if (key_field->IsStored()) key_field->join_target = target->LookupField(root_rows ? kDocumentKey : kRowKey);
  if (HasKeyFields(*this, root_rows)) return true;
  context.ReportDefinitionError(log, kMsgMissingKeyFields, target->TableName());
  return false;
}

// The key owner is the reference only if it differs from the parent, has a table and is not itself
// without a parent; in the other cases the parent is. NodeDefinition::Finish measures the element
// path from the result and takes a null one as length 0.
const NodeDefinition* AttachedDocumentDefinition::PathReferenceNode() const {
  if (key_owner == nullptr || key_owner == parent || !key_owner->HasTable()) return parent;
  return key_owner->parent != nullptr ? key_owner : parent;
}

}  // namespace vantorel
