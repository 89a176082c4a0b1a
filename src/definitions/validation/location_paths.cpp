/*
 * Folds location lists into their nodes and cuts element paths out of them. The inheritance pass
 * folds first; the finish pass then measures paths against the settled lists, so the two must not
 * be swapped. Fields and nodes without settings count as having no names.
 */
#include "definitions/validation/location_paths.h"

#include <algorithm>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

// Needs static lifetime, because LocationNamesOf returns a reference to it.
const LocationNames kNoNames;

}  // namespace

void MergeLocationNames(LocationNames& own, const LocationNames& other, bool& nothing_taken) {
  if (!own.empty()) {
    // {a, b, c} against {a, b, d} leaves {a, b}.
    const auto [own_end, other_end] = std::mismatch(own.begin(), own.end(), other.begin(), other.end());
    own.erase(own_end, own.end());
    return;
  }
  if (nothing_taken && !other.empty()) {
    own = other;
    nothing_taken = false;
  }
}

std::vector<QString> ElementPathBelow(const LocationNames& names, std::size_t reference_length) {
  std::vector<QString> path;
  // Without this test the unsigned subtraction below would wrap for a shorter list.
  if (names.size() <= reference_length) return path;
  path.reserve(names.size() - reference_length);
  for (std::size_t i = reference_length; i < names.size(); ++i) {
    path.push_back(QString::fromUtf16(names[i].data(), static_cast<int>(names[i].size())));
  }
  return path;
}

const LocationNames& LocationNamesOf(const NodeDefinition& node) {
  return node.settings ? node.settings->location_names : kNoNames;
}

const LocationNames& LocationNamesOf(const FieldDefinition& field) {
  return field.settings ? field.settings->location_names : kNoNames;
}

bool PresentForFirstRole(const std::vector<uint8_t>& presence) { return !presence.empty() && presence[0] != 0; }

bool IsCurrentForFirstRole(const FieldDefinition& field) {
  return field.settings != nullptr && PresentForFirstRole(field.settings->current_presence);
}

}  // namespace vantorel
