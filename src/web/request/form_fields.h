#pragma once
// The fields of a form body as a plain text map, for the placeholder
// substitution: URL-encoded and multipart/form-data bodies, decoded from
// their bytes as UTF-8. A multipart part adds its value under its name and,
// when given, its type ("_CT"), file name ("_NAME") and transfer coding
// ("_CTE"); every key gets the suffix. The first field of a name wins.
#include <map>
#include <string>
#include <string_view>

#include "web/request/http_request.h"

namespace vantorel {

// Orders UTF-16 keys without regard to case.
struct NoCaseLess16 {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

using FormTextMap = std::map<std::u16string, std::u16string, NoCaseLess16>;

// Adds the fields of the request's body (left as it is) to `fields`.
void ReadFormFields(const HttpRequest& request, FormTextMap& fields, std::u16string_view key_suffix);

}  // namespace vantorel
