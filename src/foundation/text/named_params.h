#pragma once
// Named placeholders in texts the server fills in: a list of names, each
// replaced by its value from a map. The caller names the target's escaping:
// values that reach a page or an XML request text go in as markup, so that
// a value cannot add elements or attributes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/form_text_map.h"

namespace NSquemot {

enum class PlaceholderEscaping : uint8_t {
  kNone,    // the value as it stands
  kMarkup,  // & < > " ' as character references
};

// Replaces every occurrence of each name of the comma-separated `names` in
// `text` by its value from `values` (found without regard to case; a name
// missing there is replaced by nothing).
void ReplaceNamedParams(std::u16string_view names, const FormTextMap& values, std::u16string& text,
                        PlaceholderEscaping escaping);

// The pieces the replacement is made of, for the fillers that find their
// values elsewhere. The names of a comma-separated list, spaces around each
// trimmed, empty ones left out:
std::vector<std::u16string_view> SplitPlaceholderNames(std::u16string_view names);
// `value` escaped as `escaping` asks:
std::u16string EscapedPlaceholderValue(std::u16string_view value, PlaceholderEscaping escaping);
// Every occurrence of `name` in `text` replaced by `value`; the search goes
// on behind the inserted value, so a value holding the name is not replaced
// again.
void ReplaceEveryOccurrence(std::u16string& text, std::u16string_view name, std::u16string_view value);

}  // namespace NSquemot
