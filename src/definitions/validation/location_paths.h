#pragma once
// The location names of nodes and fields as validation derives and uses
// them: a node takes the common prefix of what its children and fields name,
// and an element path is the part of a location list below its reference
// node's list.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

class FieldDefinition;
class NodeDefinition;

using LocationNames = std::vector<std::u16string>;

// Folds one child's or field's list into a node's list. A non-empty list is
// cut to the common prefix (an empty `other` empties it); an empty list takes
// a non-empty `other` only while `nothing_taken` is set, which this clears.
void MergeLocationNames(LocationNames& own, const LocationNames& other, bool& nothing_taken);

// The last names.size() - reference_length names as element names; none when
// the list is not longer than the reference's.
std::vector<QString> ElementPathBelow(const LocationNames& names, std::size_t reference_length);

// A node's and a field's location names; empty without settings.
const LocationNames& LocationNamesOf(const NodeDefinition& node);
const LocationNames& LocationNamesOf(const FieldDefinition& field);

// Whether role 1's entry of a presence array is set.
bool PresentForFirstRole(const std::vector<uint8_t>& presence);
// Whether the field is in role 1's current definition.
bool IsCurrentForFirstRole(const FieldDefinition& field);

}  // namespace vantorel
