#include "web/request/form_fields.h"

#include <QChar>

namespace vantorel {
namespace {

char16_t Folded(char16_t unit) { return static_cast<char16_t>(QChar::toCaseFolded(static_cast<ushort>(unit))); }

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

void FormTextSink::Add(std::u16string_view key, std::u16string_view value) {
  std::u16string full(key);
  full += key_suffix_;
  fields_.emplace(std::move(full), std::u16string(value));
}

void ReadFormFields(const HttpRequest& request, FormTextMap& fields, std::u16string_view key_suffix) {
  FormTextSink sink(fields, key_suffix);
  ScanRequestFormBody(request, sink);
}

}  // namespace vantorel
