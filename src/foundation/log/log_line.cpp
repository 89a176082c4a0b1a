/*
 * Composes a log line by appending to the caller's string and never clearing it, so several lines
 * can be gathered in one buffer. AppendLogLine puts the parts in order and passes only the detail
 * through AppendLogDetail, which escapes it. The functions share no state.
 */
#include "foundation/log/log_line.h"

#include <charconv>
#include <ctime>

namespace NSquemot {

const char* SeverityWord(uint8_t severity) {
  switch (severity) {
    case kSeveritySuccess:
      return "Success";
    case kSeverityError:
      return "Error";
    case kSeverityWarning:
      return "Warning";
    case kSeverityAuditSuccess:
      return "Logon success";
    case kSeverityAuditFailure:
      return "Logon failure";
    default:
      return "Information";
  }
}

void AppendLocalTime(std::string& out, int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  out.append(text, length);
}

void AppendLogDetail(std::string& out, std::string_view detail) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < detail.size(); ++i) {
    // Unsigned, because with a signed char the bytes of a UTF-8 sequence would be negative and
    // count as control characters below.
    auto c = static_cast<unsigned char>(detail[i]);
    if (c == '\n') {
      out += "\n\t";
    } else if (c == '\r' && ((i > 0 && detail[i - 1] == '\n') || (i + 1 < detail.size() && detail[i + 1] == '\n'))) {
      // A carriage return counts as paired on either side of a line feed. "a\r\nb" becomes
      // "a\r\n\tb", whereas a lone one is written as "\x0D".
      out += '\r';
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

void AppendLogLine(std::string& out, int64_t time, const char* prefix, uint32_t id, const MessageEntry* entry,
                   const char* detail) {
  AppendLocalTime(out, time);
  if (prefix != nullptr) {
    out += ' ';
    out += prefix;
  }
  // A 32-bit id has at most 10 digits, and append takes the range up to `end`, so no terminator is
  // needed.
  char number[16];
  auto end = std::to_chars(number, number + sizeof number, id).ptr;
  out += '(';
  out.append(number, end);
  out += ") ";
  if (entry != nullptr) {
    out += SeverityWord(entry->severity);
    out += ' ';
    out += entry->text;
  } else {
    out += kUnknownMessageText;
  }
  if (detail != nullptr) {
    out += " (";
    AppendLogDetail(out, detail);
    out += ')';
  }
  out += '\n';
}

}  // namespace NSquemot
