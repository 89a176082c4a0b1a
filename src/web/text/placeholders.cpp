/*
 * Fills bracketed names in a text from a request. The form fields are read once up front; each
 * listed name that occurs in the text is then looked up in them, next in the raw query, and its
 * occurrences are replaced by the escaped value. A name found in neither place is replaced too, by
 * an empty value.
 */
#include "web/text/placeholders.h"

#include "foundation/encoding/percent_encoding.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

bool EqualNoCaseAscii(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = static_cast<unsigned char>(a[i]);
    char16_t y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The query parameter `name`: at the query's start or behind "&", followed
// by "="; its value percent-decoded to bytes and read as UTF-8.
bool QueryValue(std::string_view query, std::u16string_view name, std::u16string& value) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && EqualNoCaseAscii(piece.substr(0, equals), name)) {
      std::string bytes(piece.substr(equals + 1));
      bytes.resize(static_cast<std::size_t>(
          NSquemot::UrlDecodeInPlaceLenient(bytes.data(), static_cast<int64_t>(bytes.size()), true)));
      value = NSquemot::ToUtf16(bytes);
      return true;
    }
    // Without a further "&" the end is the query's size, so this step goes past it and ends the
    // loop; an empty query takes one round and finds nothing.
    start = end + 1;
  }
  return false;
}

}  // namespace

void ReplaceRequestParams(std::u16string_view names, const HttpRequest& request, std::u16string& text,
                          PlaceholderEscaping escaping) {
  FormTextMap form;
  if ((request.method_flags & (kMethodPost | kMethodPut)) != 0 && request.content_length > 0) {
    ReadFormFields(request, form, u"]");
  }
  for (const std::u16string_view bracketed : NSquemot::SplitPlaceholderNames(names)) {
    if (text.find(bracketed) == std::u16string::npos) continue;
    if (bracketed.size() < 2 || bracketed.front() != u'[' || bracketed.back() != u']') continue;
    std::u16string value;
    // The key keeps the closing bracket, "name]" for "[name]", in line with the "]" passed to
    // ReadFormFields. A field that is present but empty still wins over the query.
    const auto field = form.find(bracketed.substr(1));
    if (field != form.end()) {
      value = field->second;
    } else if (!QueryValue(request.raw_query, bracketed.substr(1, bracketed.size() - 2), value)) {
      value.clear();
    }
    NSquemot::ReplaceEveryOccurrence(text, bracketed, NSquemot::EscapedPlaceholderValue(value, escaping));
  }
}

}  // namespace vantorel
