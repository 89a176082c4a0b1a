#pragma once
// JSON string escaping for values written into JSON replies. The double
// quote, the backslash and the C0 controls get their JSON escapes; "<", ">"
// and "&" become \u003C, \u003E and \u0026, so that a reply embedded in an
// HTML page cannot close a script element. Every other byte (UTF-8
// sequences included) stays as it is.
#include <string>
#include <string_view>

namespace NSquemot {

// Appends `text`, escaped, to `out` (without the enclosing quotes).
void AppendJsonEscaped(std::string& out, std::string_view text);

}  // namespace NSquemot
