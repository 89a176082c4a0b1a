/*
 * Copies what the form scanner reports into the caller's map under suffixed keys; the sink borrows
 * map and suffix for one scan.
 */
#include "web/request/form_fields.h"

namespace vantorel {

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
