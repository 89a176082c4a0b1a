#pragma once
// Copies of configuration values in the forms the key readers compare:
// lower-cased (ASCII) or with white space trimmed at both ends.
#include <string>
#include <string_view>

#include "foundation/text/text_case.h"
#include "foundation/text/text_trim.h"

namespace vantorel {

inline std::string Lowered(std::string_view value) {
  std::string text(value);
  NSquemot::ToLower(text);
  return text;
}

inline std::string Trimmed(std::string_view value) {
  std::string text(value);
  NSquemot::Trim(text);
  return text;
}

}  // namespace vantorel
