#include "definitions/files/lower_case_except_default.h"

#include <cstring>
#include <string_view>

namespace vantorel {
namespace {

constexpr std::string_view kDefaultOpening = "default=";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char* LowerCaseExceptDefault(char* text) {
  if (text == nullptr) return text;
  std::size_t index = 0;
  while (text[index] != '\0') {
    const char c = text[index];
    if (c == '"' && index >= kDefaultOpening.size() &&
        std::string_view(text + index - kDefaultOpening.size(), kDefaultOpening.size()) == kDefaultOpening) {
      const char* closing = std::strchr(text + index + 1, '"');
      if (closing == nullptr) return text;
      index = static_cast<std::size_t>(closing - text) + 1;
      continue;
    }
    text[index] = LowerAscii(c);
    ++index;
  }
  return text;
}

}  // namespace vantorel
