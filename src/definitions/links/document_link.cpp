#include "definitions/links/document_link.h"

#include <QChar>
#include <charconv>
#include <optional>
#include <utility>

#include "definitions/definition_context.h"

namespace vantorel {
namespace {

// The value of the parameter `name` (such as u"key="), up to the next "~".
// A name counts only at the start of the text or behind a "~", so "key="
// is never found inside "arraykey=" or "histkey=".
std::optional<std::u16string_view> Parameter(std::u16string_view link, std::u16string_view name) {
  std::size_t start = 0;
  while (start <= link.size()) {
    std::size_t end = link.find(u'~', start);
    if (end == std::u16string_view::npos) end = link.size();
    const std::u16string_view item = link.substr(start, end - start);
    if (item.substr(0, name.size()) == name) return item.substr(name.size());
    start = end + 1;
  }
  return std::nullopt;
}

// The whole of `text` as a decimal number of type T.
template <typename T>
bool ReadNumber(std::u16string_view text, T& value) {
  char digits[24];
  if (text.empty() || text.size() > sizeof digits) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    digits[i] = static_cast<char>(text[i]);
  }
  const char* end = digits + text.size();
  const auto [stop, error] = std::from_chars(digits, end, value);
  return error == std::errc() && stop == end;
}

// An optional parameter: absent keeps `value`; present must read whole.
template <typename T>
bool ReadOptional(std::u16string_view link, std::u16string_view name, T& value) {
  const std::optional<std::u16string_view> text = Parameter(link, name);
  return !text.has_value() || ReadNumber(*text, value);
}

template <typename T>
bool ReadRequired(std::u16string_view link, std::u16string_view name, T& value) {
  const std::optional<std::u16string_view> text = Parameter(link, name);
  return text.has_value() && ReadNumber(*text, value);
}

}  // namespace

bool ParseDocumentLink(std::u16string_view link, const DefinitionContext& types, DocumentLink& parsed) {
  DocumentLink result;
  if (!ReadRequired(link, u"key=", result.key) || !ReadRequired(link, u"arrayid=", result.array_id) ||
      !ReadOptional(link, u"arraykey=", result.array_key) || !ReadRequired(link, u"fieldid=", result.field_id) ||
      !ReadOptional(link, u"histkey=", result.history_key)) {
    return false;
  }
  if (const std::optional<std::u16string_view> roles = Parameter(link, u"roles=")) {
    result.roles.assign(*roles);
    for (char16_t& c : result.roles) {
      if (c == u'-') c = u',';
    }
  }
  const std::optional<std::u16string_view> type_name = Parameter(link, u"type=");
  if (!type_name.has_value()) return false;
  // Type names are registered in lower case.
  std::u16string name(*type_name);
  for (char16_t& c : name) c = static_cast<char16_t>(QChar::toLower(static_cast<char32_t>(c)));
  result.type = types.FindDocumentType(name);
  if (result.type == nullptr) return false;
  parsed = std::move(result);
  return true;
}

}  // namespace vantorel
