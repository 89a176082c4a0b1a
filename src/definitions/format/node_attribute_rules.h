#pragma once
// The rules of document and array attributes that turn a value into a
// setting: removable= with trash-only=, meta= on arrays, admin-select=.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// removable=: "true" 3, "actcheck" 2, "histcheck" 1, anything else 0 (not
// removable).
std::uint8_t RemovalModeFromAttribute(std::string_view value);

// trash-only= is read only when removable= has a non-empty value; the flag is
// then false only for "false". Otherwise it is true.
bool TrashOnlyFromAttributes(std::string_view removable, std::string_view trash_only);

// id= of an array, read as `atoi` reads it: nothing when it is missing,
// empty, 0, negative or beyond 32 bits (1000026 with the array tag), where
// `atoi` would have wrapped it into some other id.
std::optional<std::uint32_t> ArrayIdFromAttribute(std::string_view value);

struct ArrayMetaMode {
  bool meta = false;
  bool table = false;
  bool view = false;
};

// meta= on an array is read only when its value has at least four
// characters: "true" is meta with table and view, "table" meta with table,
// "view" meta with view, and any other such value ("none" among them) meta
// without table or view. Shorter values leave every bit clear.
ArrayMetaMode ArrayMetaFromAttribute(std::string_view value);

// admin-select= decodes "&lt;", "&gt;", "&amp;" and "&quot;", each in turn
// over the whole text, in that order.
std::string DecodeAdminSelect(std::string_view value);

}  // namespace vantorel
