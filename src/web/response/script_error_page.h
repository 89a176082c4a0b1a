#pragma once
// The source of a script page that failed to compile, escaped for HTML with
// the erroneous token marked in red, and the page built around it. Whether a
// caller may see the page is the script-page answer's decision.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

inline constexpr std::string_view kErrorMarkOpen = "<b><font color=\"red\">";
inline constexpr std::string_view kErrorMarkClose = "</font></b>";

// Replaces `source` (UTF-8) by its HTML-escaped form with the token at
// `error_position` (a byte offset into the original source) between the two
// marks; a position at or behind the end appends a marked "EOF". `line` and
// `column` receive the 1-based place of the error (columns in characters;
// CR LF and LF CR end one line, CR CR two).
void WriteScriptErrorPage(std::string& source, std::size_t error_position, int& line, int& column);

// The 500 page around the marked source; `message` (may be empty) is the
// compiler's text, escaped here.
std::string CompileErrorPage(int line, int column, std::string_view message, std::string_view marked_source);

}  // namespace vantorel
