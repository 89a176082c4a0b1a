#pragma once
// The one argument line a conversion job sends to wkhtmltopdf on its standard
// input: the converter's fixed settings as switches, the job's title,
// credentials and script delay, the HTML file and "-" for standard output.
// Credentials travel only on this line, never on a command line or in a file.
#include <string>
#include <string_view>

namespace vantorel {

struct PdfJob;

// Appends `value` double-quoted, with '"' and '\' escaped by a backslash, as
// the program's line reader takes a quoted value back.
void AppendQuotedSwitchValue(std::string& line, std::string_view value);

// True when `value` may travel on the line: no CR, LF or NUL, which would end
// the line early or cut the value. A value that may not is left out.
bool FitsSwitchLine(std::string_view value);

// The whole line, ending in "\n". `user_name` and `password` are the job's
// credentials in UTF-8 (empty: none); `html_path` is the file holding the
// job's HTML.
std::string BuildPdfSwitchLine(const PdfJob& job, std::string_view user_name, std::string_view password,
                               std::string_view html_path);

}  // namespace vantorel
