#pragma once
// The attached nodes that show a field: the document store marks them when
// the field changes.
#include <unordered_map>

#include "definitions/fields/field_definition.h"

namespace vantorel {

class NodeDefinition;

// Enters, for every attached field that shows `field` (its dependents), that
// field's node mapped to `item` unless the node is in `map` already, and goes
// on into that field's own dependents, depth first.
template <typename Item>
void MapDependentNodes(const FieldDefinition& field, std::unordered_map<const NodeDefinition*, Item>& map,
                       const Item& item) {
  for (const FieldDefinition* dependent : field.dependents) {
    map.try_emplace(&dependent->node(), item);
    MapDependentNodes(*dependent, map, item);
  }
}

}  // namespace vantorel
