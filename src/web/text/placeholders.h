#pragma once
// Named placeholders filled from the request's form fields and query. The
// caller names the target's escaping: values that reach a page or an XML
// request text go in as markup, so that a value cannot add elements.
#include <string>
#include <string_view>

#include "foundation/text/named_params.h"
#include "web/request/form_fields.h"
#include "web/request/http_request.h"

namespace vantorel {

using NSquemot::PlaceholderEscaping;
using NSquemot::ReplaceNamedParams;

// `names` lists bracketed names such as "[name]". Each is replaced by the
// form field of that name (the body of a POST or PUT) or else by the query
// parameter of that name (compared without regard to case), else by nothing.
void ReplaceRequestParams(std::u16string_view names, const HttpRequest& request, std::u16string& text,
                          PlaceholderEscaping escaping);

}  // namespace vantorel
