#pragma once
// Two owned zero-terminated byte strings: a key and its value.
#include <memory>

namespace NSquemot {

struct StringPair {
  StringPair() = default;
  // Takes ownership of both arrays (allocated with new[]); either may be null.
  StringPair(char* key, char* value) : first(key), second(value) {}

  // Equal when both members are equal ignoring case; two null members are
  // equal, a null member never equals a non-null one.
  bool operator==(const StringPair& other) const;

  std::unique_ptr<char[]> first;
  std::unique_ptr<char[]> second;
};

}  // namespace NSquemot
