/*
 * Finds the end of a request head, its Host value and its version by scanning raw bytes.
 * FindHeadEnd can be called again as bytes arrive; the other two expect the head it has delimited.
 */
#include "web/workers/head_scan.h"

#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

constexpr std::string_view kHostName = "host:";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  // `at` must not exceed the text's size, or the unsigned subtraction wraps and the check passes.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The end of the header line whose value starts at `at`: the line break
// that no space or tab continues.
std::size_t LogicalLineEnd(std::string_view head, std::size_t at) {
  std::size_t i = at;
  while (i < head.size()) {
    if (head[i] != '\r' && head[i] != '\n') {
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    if (head[i] == '\r' && next < head.size() && head[next] == '\n') ++next;
    if (next < head.size() && (head[next] == ' ' || head[next] == '\t')) {
      // Goes on at the blank, so a folded value stays one line: "a", CR LF, " b" ends behind "b".
      i = next;
      continue;
    }
    return i;
  }
  return i;
}

}  // namespace

std::size_t FindHeadEnd(std::string_view bytes) {
  for (std::size_t i = 3; i < bytes.size(); ++i) {
    const char a = bytes[i - 3];
    const char b = bytes[i - 2];
    const char c = bytes[i - 1];
    const char d = bytes[i];
    if ((a == '\r' && b == '\n' && c == '\r' && d == '\n') || (a == '\n' && b == '\r' && c == '\n' && d == '\r') ||
        (c == '\n' && d == '\n') || (c == '\r' && d == '\r')) {
      // An index becomes a length: "GET / HTTP/1.0" with two LF matches at index 15 and gives 16.
      return i + 1;
    }
  }
  return 0;
}

HostScan FindHost(std::string_view head, std::span<char, kHostCapacity> host) {
  // Starts at 1 because each candidate needs a line break before it, which also rules out the
  // request line.
  for (std::size_t at = 1; at + kHostName.size() <= head.size(); ++at) {
    const char before = head[at - 1];
    if (before != '\n' && before != '\r') continue;
    if (!StartsWithNoCase(head, at, kHostName)) continue;
    std::size_t start = at + kHostName.size();
    const std::size_t line_end = LogicalLineEnd(head, start);
    while (start < line_end && NSquemot::IsAsciiSpace(head[start])) ++start;
    std::string_view value = head.substr(start, line_end - start);
    if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) value = value.substr(0, colon);
    // Checked before trailing white space is trimmed, so that counts towards the limit. Equality
    // is too long already, as the zero needs a byte.
    if (value.size() >= kHostCapacity) return HostScan::kTooLong;
    while (!value.empty() && NSquemot::IsAsciiSpace(value.back())) value.remove_suffix(1);
    for (std::size_t i = 0; i < value.size(); ++i) host[i] = LowerAscii(value[i]);
    // An empty value is stored as an empty string and still counts as found.
    host[value.size()] = '\0';
    return HostScan::kFound;
  }
  return HostScan::kAbsent;
}

bool IsHttp10Head(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // The version is what follows the last blank; a line without a blank gives false.
  const std::size_t blank = line.find_last_of(" \t");
  return blank != std::string_view::npos && line.substr(blank + 1) == "HTTP/1.0";
}

}  // namespace vantorel
