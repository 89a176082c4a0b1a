/*
 * Turns a script source and an error offset into escaped HTML with the faulty part marked, then
 * wraps it in a page. WriteScriptErrorPage works out line, column and token bounds on the raw
 * source, because escaping shifts the offsets. Its rewritten source is what CompileErrorPage
 * expects as marked_source.
 */
#include "web/response/script_error_page.h"

namespace vantorel {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

// Line and column of `position`, walking the source from its start.
void Place(std::string_view source, std::size_t position, int& line, int& column) {
  line = 1;
  column = 1;
  char counted_break = 0;  // the break that advanced the line just before
  for (std::size_t i = 0; i < position && i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\r' || c == '\n') {
      // Only a different break character right after a counted one is skipped. CR LF CR LF
      // therefore adds two lines: each CR counts, each LF clears the memory.
      if (counted_break != 0 && counted_break != c) {
        counted_break = 0;  // the second half of CR LF or LF CR
      } else {
        ++line;
        counted_break = c;
      }
      column = 1;
      continue;
    }
    counted_break = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter advances the column
    // once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
  }
}

// Start of the token holding `position`: back to the first white space met
// after a non-white character with the brackets balanced.
std::size_t TokenStart(std::string_view source, std::size_t position) {
  int parens = 0;
  int braces = 0;
  bool seen = false;
  // Starts one past the position so that its own character is examined first; the position must
  // therefore lie inside the source.
  std::size_t at = position + 1;
  while (at > 0) {
    const char c = source[at - 1];
    if (IsWhite(c)) {
      // White space inside brackets does not end the token: walking back from the last character
      // of "f(a, b)" reaches the f.
      if (seen && parens == 0 && braces == 0) break;
    } else {
      seen = true;
      if (c == ')') ++parens;
      if (c == '(') --parens;
      if (c == '}') ++braces;
      if (c == '{') --braces;
    }
    --at;
  }
  return at;
}

std::size_t TokenEnd(std::string_view source, std::size_t position) {
  int parens = 0;
  int braces = 0;
  bool seen = false;
  std::size_t at = position;
  while (at < source.size()) {
    const char c = source[at];
    if (IsWhite(c)) {
      if (seen && parens == 0 && braces == 0) break;
    } else {
      seen = true;
      if (c == '(') ++parens;
      if (c == ')') --parens;
      if (c == '{') ++braces;
      if (c == '}') --braces;
    }
    ++at;
  }
  return at;
}

}  // namespace

void WriteScriptErrorPage(std::string& source, std::size_t error_position, int& line, int& column) {
  const std::string_view text(source);
  std::string out;
  out.reserve(text.size() + text.size() / 8 + kErrorMarkOpen.size() + kErrorMarkClose.size() + 3);
  // Handled apart because TokenStart reads the character at the position, which does not exist
  // here.
  if (error_position >= text.size()) {
    Place(text, text.size(), line, column);
    AppendEscaped(out, text);
    out += kErrorMarkOpen;
    out += "EOF";
    out += kErrorMarkClose;
    source = std::move(out);
    return;
  }
  Place(text, error_position, line, column);
  const std::size_t start = TokenStart(text, error_position);
  // In "a foo b", offset 2 is the token's start, so TokenEnd gives 5; offset 5 is the space behind
  // it, so the walk back gives 2 and the mark ends at 5. Both mark "foo".
  const std::size_t end = start == error_position ? TokenEnd(text, error_position) : error_position;
  // The three pieces are escaped separately so that the marks stay real HTML.
  AppendEscaped(out, text.substr(0, start));
  out += kErrorMarkOpen;
  AppendEscaped(out, text.substr(start, end - start));
  out += kErrorMarkClose;
  AppendEscaped(out, text.substr(end));
  // Assigned last, since text is a view into source.
  source = std::move(out);
}

std::string CompileErrorPage(int line, int column, std::string_view message, std::string_view marked_source) {
  std::string page =
      "<html><head><title>Chyba kompilace</title></head><body><h1>Pri kompilaci stranky doslo k chybe</h1>"
      "<p>Na radku ";
  page += std::to_string(line);
  page += " znak ";
  page += std::to_string(column);
  page += " doslo k chybe kompilace.</p>";
  if (!message.empty()) {
    page += "<p>System ohlasil nasledujici chybu: ";
    AppendEscaped(page, message);
    page += "</p>";
  }
  page += "<h2>Znazorneni chyby v kodu</h2><hr><pre>";
  // Added unescaped: it already holds escaped text and the marks, which a second pass would show
  // literally.
  page += marked_source;
  page += "</pre></body></html>";
  return page;
}

}  // namespace vantorel
