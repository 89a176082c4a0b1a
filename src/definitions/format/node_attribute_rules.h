#pragma once
// The rules of document and array attributes that turn a value into a
// setting: removable= with trash-only=, meta= on arrays, admin-select=.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// removable=: "true" 3, "actcheck" 2, "histcheck" 1, anything else 0 (not
// removable).
std::uint8_t RemovalModeFromAttribute(std::string_view value);

// trash-only= is read only when removable= has a non-empty value; the flag is
// then false only for "false". Otherwise it is true.
bool TrashOnlyFromAttributes(std::string_view removable, std::string_view trash_only);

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
