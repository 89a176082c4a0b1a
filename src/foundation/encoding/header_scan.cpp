#include "foundation/encoding/header_scan.h"

namespace NSquemot {
namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool Matches(const char* at, const char* pattern, int length) {
  for (int i = 0; i < length; ++i)
    if (at[i] != pattern[i]) return false;
  return true;
}

// The first pair of line-break bytes that is not followed by a space or TAB
// (every pair continues the line when the range starts with a double quote).
const char* FindLineBreakPair(const char* begin, const char* end, bool* folded) {
  const bool quoted = begin < end && *begin == '"';
  for (const char* p = begin + 1; p + 1 < end; ++p) {
    if (!IsLineBreak(p[0]) || !IsLineBreak(p[1])) continue;
    const char* next = p + 2;
    const bool continues = next < end && (*next == ' ' || *next == '\t');
    if (!quoted && !continues) return p;
    if (folded) *folded = true;
    ++p;
  }
  return nullptr;
}

}  // namespace

const char* FindHeaderEnd(const char* begin, const char* end, bool return_start) {
  if (begin >= end || *begin == '"') return nullptr;
  for (const char* p = begin + 3; p < end; ++p) {
    // Every ending closes on a CR or LF: skip the bytes above them at once.
    while (p<end&& static_cast<unsigned char>(*p)> '\r') ++p;
    if (p >= end) break;
    int length = 0;
    if (Matches(p - 3, "\r\n\r\n", 4) || Matches(p - 3, "\n\r\n\r", 4)) {
      length = 4;
    } else if (Matches(p - 1, "\n\n", 2) || Matches(p - 1, "\r\r", 2)) {
      length = 2;
    } else {
      continue;
    }
    return return_start ? p - length + 1 : p + 1;
  }
  return nullptr;
}

const char* FindHeaderLineEnd(const char* begin, const char* end, bool return_start, bool* folded) {
  const char* pair = FindLineBreakPair(begin, end, folded);
  if (!pair) return end;
  return return_start ? pair : pair + 2;
}

const char* FindLogicalLineEnd(const char* begin, const char* end) {
  const char* pair = FindLineBreakPair(begin, end, nullptr);
  return pair ? pair : end;
}

}  // namespace NSquemot
