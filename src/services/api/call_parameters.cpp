/*
 * Holds parameters in a flat list; Add asks Find before appending, so names stay unique, compared
 * exactly, case included.
 */
#include "services/api/call_parameters.h"

namespace vantorel {

bool CallParameters::Add(std::u16string_view name, std::u16string_view value) {
  if (Find(name) != nullptr) return false;
  entries_.emplace_back(std::u16string(name), std::u16string(value));
  return true;
}

// The result points into the vector, so a later Add that makes it grow leaves the pointer
// dangling.
const std::u16string* CallParameters::Find(std::u16string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

}  // namespace vantorel
