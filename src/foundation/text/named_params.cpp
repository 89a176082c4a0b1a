/*
 * Fills placeholders in a text by splitting the name list, looking up each name's value, escaping
 * it and substituting it. Names are handled in list order, each over the whole text as the earlier
 * ones left it, so the order matters when one name is part of another.
 */
#include "foundation/text/named_params.h"

namespace NSquemot {

std::u16string EscapedPlaceholderValue(std::u16string_view value, PlaceholderEscaping escaping) {
  if (escaping == PlaceholderEscaping::kNone) return std::u16string(value);
  std::u16string out;
  out.reserve(value.size());
  for (char16_t c : value) {
    switch (c) {
      // Each source unit is looked at once, so the "&" of an inserted "&lt;" is not escaped again.
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void ReplaceEveryOccurrence(std::u16string& text, std::u16string_view name, std::u16string_view value) {
  // An empty name matches at every position, and the loop below would never end.
  if (name.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(name, at)) != std::u16string::npos) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
}

// The views point into `names`, so its text must outlive the result.
std::vector<std::u16string_view> SplitPlaceholderNames(std::u16string_view names) {
  std::vector<std::u16string_view> result;
  std::size_t start = 0;
  // start may equal the size once, after a trailing comma: "a, b," gives "a", "b" and an empty
  // last piece that is dropped.
  while (start <= names.size()) {
    std::size_t end = names.find(u',', start);
    if (end == std::u16string_view::npos) end = names.size();
    std::u16string_view name = names.substr(start, end - start);
    while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
    if (!name.empty()) result.push_back(name);
    start = end + 1;
  }
  return result;
}

void ReplaceNamedParams(std::u16string_view names, const FormTextMap& values, std::u16string& text,
                        PlaceholderEscaping escaping) {
  for (const std::u16string_view name : SplitPlaceholderNames(names)) {
    if (text.find(name) == std::u16string::npos) continue;
    // The value lookup ignores case, but the search in the text is exact: a name spelled in
    // another case there stays.
    const auto found = values.find(name);
    ReplaceEveryOccurrence(text, name,
                           found == values.end() ? std::u16string() : EscapedPlaceholderValue(found->second, escaping));
  }
}

}  // namespace NSquemot
