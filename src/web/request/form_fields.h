#pragma once
// The fields of a form body as a plain text map, for the placeholder
// substitution: URL-encoded and multipart/form-data bodies, decoded from
// their bytes as UTF-8. A multipart part adds its value under its name and,
// when given, its type ("_CT"), file name ("_NAME") and transfer coding
// ("_CTE"); every key gets the suffix. The first field of a name wins.
#include <string>
#include <string_view>

#include "foundation/text/form_text_map.h"
#include "web/request/form_body.h"
#include "web/request/http_request.h"

namespace vantorel {

using NSquemot::FormTextMap;
using NSquemot::NoCaseLess16;

// The text-map side of the form scanner: every key gets the suffix, and a
// key already in the map keeps its first value.
class FormTextSink : public FormBodySink {
 public:
  FormTextSink(FormTextMap& fields, std::u16string_view key_suffix) : fields_(fields), key_suffix_(key_suffix) {}
  void AddPair(std::u16string_view name, std::u16string_view value) override { Add(name, value); }
  void AddPartEntry(std::u16string_view key, std::u16string_view value) override { Add(key, value); }

 private:
  void Add(std::u16string_view key, std::u16string_view value);

  FormTextMap& fields_;
  std::u16string_view key_suffix_;
};

// Adds the fields of the request's body (left as it is) to `fields`.
void ReadFormFields(const HttpRequest& request, FormTextMap& fields, std::u16string_view key_suffix);

}  // namespace vantorel
