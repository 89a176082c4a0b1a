#pragma once
// Login names are compared folded: every UTF-16 unit lower-cased on its own
// with Qt's character tables, whatever the process locale. The user table
// folds the stored names with it and the web server folds the name a request
// brings, so both sides fold alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

// Folds `length` units of `text` in place.
void FoldLoginName(char16_t* text, std::size_t length);
std::u16string FoldedLoginName(std::u16string_view name);

}  // namespace vantorel
