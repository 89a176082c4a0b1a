#include "web/request/form_fields.h"

#include <QChar>
#include <cstring>
#include <memory>

#include "foundation/text/utf.h"
#include "web/request/transfer_encoding.h"

namespace vantorel {
namespace {

char16_t Folded(char16_t unit) { return static_cast<char16_t>(QChar::toCaseFolded(static_cast<ushort>(unit))); }

void Add(FormTextMap& fields, std::string_view name, std::string_view suffix_word, std::u16string_view key_suffix,
         std::u16string value) {
  std::u16string key = NSquemot::ToUtf16(name);
  NSquemot::AppendUtf16(key, suffix_word);
  key += key_suffix;
  fields.emplace(std::move(key), std::move(value));
}

const char* CodingWord(uint8_t coding) {
  if (coding == kTransferQuotedPrintable) return "quoted-printable";
  return "binary";
}

}  // namespace

bool NoCaseLess16::operator()(std::u16string_view a, std::u16string_view b) const {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = Folded(a[i]);
    const char16_t y = Folded(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void ReadFormFields(const HttpRequest& request, FormTextMap& fields, std::u16string_view key_suffix) {
  if (!request.body || request.content_length <= 0) return;
  // The landed body reader decodes in place; it works on a copy so that the
  // request keeps its body as received.
  HttpRequest copy(false);
  const auto length = static_cast<std::size_t>(request.content_length);
  copy.body = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.body.get(), request.body.get(), length);
  copy.body[length] = 0;
  copy.content_length = request.content_length;
  copy.content_type = request.content_type;
  copy.boundary = request.boundary;
  if (!copy.ParseFormBody()) return;
  for (const auto& [name, item] : copy.form_items) {
    if (item.coding == kFormItemLeftOut) continue;
    if (item.content_type != nullptr) Add(fields, name, "_CT", key_suffix, NSquemot::ToUtf16(item.content_type));
    if (item.file_name != nullptr) Add(fields, name, "_NAME", key_suffix, NSquemot::ToUtf16(item.file_name));
    Add(fields, name, "", key_suffix, NSquemot::ToUtf16(std::string_view(item.data, item.size)));
    if (copy.content_type == "multipart/form-data") {
      Add(fields, name, "_CTE", key_suffix, NSquemot::ToUtf16(CodingWord(item.coding)));
    }
  }
}

}  // namespace vantorel
