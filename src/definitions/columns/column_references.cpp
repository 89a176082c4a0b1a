/*
 * Reads from the definition model which reference a field's column carries and what it points at.
 * A caller asks ReferenceOf for the kind, then passes that kind on to get the target and the name
 * prefix. The target is returned as views, not copies, so it must not outlive the definitions.
 */
#include "definitions/columns/column_references.h"

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {
namespace {

// The flag belongs to DataFieldDefinition, so a field of another class is never a paired join.
bool IsPairedJoin(const FieldDefinition& field) {
  const auto* data = dynamic_cast<const DataFieldDefinition*>(&field);
  return data != nullptr && (data->key_flags & key_flag::kPairedJoin) != 0;
}

// A key column of a node: psk when the node has a parent, else pdk.
std::u16string_view KeyColumnOf(const NodeDefinition& node) { return node.parent != nullptr ? u"psk" : u"pdk"; }

}  // namespace

// The order settles fields with several roles. A paired join is tested before the foreign key,
// since one that is both would otherwise be given an fk_ constraint.
ColumnReference ReferenceOf(const FieldDefinition& field) {
  if (field.IsOwnerKey()) return ColumnReference::kOwner;
  if (IsPairedJoin(field)) return ColumnReference::kPairedJoin;
  if (field.IsForeignKey()) return ColumnReference::kForeign;
  if (field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField()) return ColumnReference::kUser;
  return ColumnReference::kNone;
}

ReferencedColumn ReferencedColumnOf(const FieldDefinition& field, ColumnReference reference) {
  switch (reference) {
    case ColumnReference::kOwner:
      // A row owner key points at the direct parent, which may itself be a child array; other
      // owner keys point at the type's root.
      if (field.IsRowOwnerKey()) {
        const NodeDefinition* parent = field.node().parent;
        if (parent == nullptr) return {};
        return {parent->TableName(), KeyColumnOf(*parent)};
      } else {
        const ArrayDefinition* root = field.document_type().root_array.get();
        if (root == nullptr) return {};
        return {root->TableName(), u"pdk"};
      }
    case ColumnReference::kForeign: {
      const FieldDefinition* target = field.join_target;
      if (target == nullptr) return {};
      return {target->node().TableName(), target->Name()};
    }
    case ColumnReference::kUser: {
      const ArrayDefinition* users = field.document_type().context().references().Array(ReferencedArray::kUsersArea);
      if (users == nullptr) return {};
      // The key is psk if the users area is itself a child array, otherwise pdk.
      return {users->TableName(), KeyColumnOf(*users)};
    }
    default:
      return {};
  }
}

std::u16string_view ReferencePrefix(ColumnReference reference) {
  switch (reference) {
    case ColumnReference::kOwner:
      return u"nk_";
    case ColumnReference::kPairedJoin:
    case ColumnReference::kForeign:
      return u"fk_";
    case ColumnReference::kUser:
      return u"uk_";
    default:
      return {};
  }
}

}  // namespace vantorel
