#pragma once
// The page that answers an upload, built from the template "retrieve.htm".
// Placeholders in HTML comments take the stored files' names, sizes and
// download paths (lists separated by "*"), the description, the outcome and
// the error text; sections between "<!--IFDEF name-->" and
// "<!--ENDIF name-->" stay only for the names the form listed.
//
// A value written right behind a double quote, an apostrophe or a grave
// accent is written as the body of a JavaScript string, so that it closes
// neither a script string nor an HTML attribute; elsewhere it is escaped for
// XML. A section whose end marker is missing is cut to the page's end.
#include <string>
#include <string_view>

namespace vantorel {

struct UploadPageValues {
  std::string_view error;  // empty: the files were stored
  std::string_view names;  // UTF-8, each list separated by "*"
  std::string_view sizes;
  std::string_view urls;
  std::string_view description;
  std::string_view types;  // section names separated by ";"
};

// The page as UTF-8, from a UTF-8 template.
std::string BuildUploadResultPage(std::string_view page_template, const UploadPageValues& values);

// `value` as the body of a JavaScript string appended to `out`: quotes,
// backslash, "<", ">", "&" and control characters as \xNN, the line and
// paragraph separators as \u2028 and \u2029.
void AppendJavaScriptStringBody(std::string& out, std::string_view value);

}  // namespace vantorel
