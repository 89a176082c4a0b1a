#pragma once
// A text map whose keys compare without regard to case: the fields of a
// form body, and the values a caller gives for the placeholders of a stored
// request.
#include <map>
#include <string>
#include <string_view>

namespace NSquemot {

// Orders UTF-16 keys by their case-folded units.
struct NoCaseLess16 {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

using FormTextMap = std::map<std::u16string, std::u16string, NoCaseLess16>;

}  // namespace NSquemot
