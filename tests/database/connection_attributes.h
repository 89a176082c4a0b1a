#pragma once
// Reads a connection string the way a driver does: attributes separated by
// `;`, each `key=value`, a value in braces ending at the first `}` that is
// not doubled.
#include <string>
#include <vector>

namespace vantorel::test_support {

struct Attribute {
  std::u16string key;
  std::u16string value;
  bool operator==(const Attribute&) const = default;
};

inline std::vector<Attribute> ParseConnectionString(const std::u16string& text) {
  std::vector<Attribute> attributes;
  size_t i = 0;
  while (i < text.size()) {
    Attribute attribute;
    while (i < text.size() && text[i] != u'=' && text[i] != u';') attribute.key.push_back(text[i++]);
    if (i < text.size() && text[i] == u'=') {
      ++i;
      if (i < text.size() && text[i] == u'{') {
        ++i;
        while (i < text.size()) {
          if (text[i] == u'}') {
            if (i + 1 < text.size() && text[i + 1] == u'}') {
              attribute.value.push_back(u'}');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          attribute.value.push_back(text[i++]);
        }
      } else {
        while (i < text.size() && text[i] != u';') attribute.value.push_back(text[i++]);
      }
    }
    if (i < text.size() && text[i] == u';') ++i;
    if (!attribute.key.empty()) attributes.push_back(attribute);
  }
  return attributes;
}

}  // namespace vantorel::test_support
