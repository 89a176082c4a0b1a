#pragma once
// Named placeholders in texts the server fills in: a list of names replaced
// by values from a map or from the request's form fields and query. The
// caller names the target's escaping: values that reach a page or an XML
// request text go in as markup, so that a value cannot add elements.
#include <string>
#include <string_view>

#include "web/request/form_fields.h"
#include "web/request/http_request.h"

namespace vantorel {

enum class PlaceholderEscaping : uint8_t {
  kNone,    // the value as it stands
  kMarkup,  // & < > " ' as character references
};

// Replaces every occurrence of each name of the comma-separated `names` in
// `text` by its value from `values` (found without regard to case; a name
// missing there is replaced by nothing).
void ReplaceNamedParams(std::u16string_view names, const FormTextMap& values, std::u16string& text,
                        PlaceholderEscaping escaping);

// `names` lists bracketed names such as "[name]". Each is replaced by the
// form field of that name (the body of a POST or PUT) or else by the query
// parameter of that name (compared without regard to case), else by nothing.
void ReplaceRequestParams(std::u16string_view names, const HttpRequest& request, std::u16string& text,
                          PlaceholderEscaping escaping);

}  // namespace vantorel
