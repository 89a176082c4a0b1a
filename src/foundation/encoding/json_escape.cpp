/*
 * Copies text in runs: bytes that need no escape are appended together when the next special byte,
 * or the end, is reached.
 */
#include "foundation/encoding/json_escape.h"

namespace NSquemot {

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not compare as negative and pass
// for control characters.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; }

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(c)) continue;
    // Flushes the run before this byte; the next run starts after it, so the raw byte itself is
    // never copied.
    out.append(text.substr(plain_start, i - plain_start));
    plain_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(escape, sizeof(escape));
      }
    }
  }
  out.append(text.substr(plain_start));
}

}  // namespace NSquemot
