/*
 * Answers yes-or-no questions about texts, paths and byte ranges without changing them. The two
 * path tests share one template that walks the segments and keeps a running depth; it works on the
 * text alone and never asks the file system.
 */
#include "foundation/text/text_checks.h"

#include <algorithm>

#include "foundation/text/ascii.h"

namespace NSquemot {
namespace {

template <typename Unit>
bool IsSeparator(Unit unit) {
  return unit == Unit('/') || unit == Unit('\\');
}

template <typename Unit>
bool IsAsciiLetter(Unit unit) {
  return (unit >= Unit('a') && unit <= Unit('z')) || (unit >= Unit('A') && unit <= Unit('Z'));
}

template <typename Unit>
bool PathStaysWithin(const Unit* path) {
  if (path == nullptr) return true;
  if (IsSeparator(path[0])) return false;                            // rooted or UNC
  // A letter in path[0] means path[1] can be read, if only as the terminator. "C:x" is refused as
  // well as "C:\x".
  if (IsAsciiLetter(path[0]) && path[1] == Unit(':')) return false;  // drive
  long depth = 0;
  const Unit* segment = path;
  for (;;) {
    const bool empty = segment[0] == Unit(0) || IsSeparator(segment[0]);
    // The second unit is read only after a ".", so the test never passes the terminator.
    const bool dot = segment[0] == Unit('.') && (segment[1] == Unit(0) || IsSeparator(segment[1]));
    // An empty segment or "." stays where it is: counted as a level, it
    // would let a later ".." climb out ("a/./../../x").
    if (!empty && !dot) depth += (segment[0] == Unit('.') && segment[1] == Unit('.')) ? -1 : 1;
    // Tested after each segment, since a later descent would hide the climb: "a/../../b" runs 1,
    // 0, -1 and fails here, though it would end at 0.
    if (depth < 0) return false;
    while (*segment != Unit(0) && !IsSeparator(*segment)) ++segment;
    if (*segment == Unit(0)) return true;
    ++segment;
  }
}

}  // namespace

// A sign, a space or a decimal point makes the result false; a null text counts as empty.
bool IsAllDigits(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text) {
    if (!IsAsciiDigit(*text)) return false;
  }
  return true;
}

bool IsAllDigitsW(const char16_t* first, const char16_t* last) {
  return std::all_of(first, last, [](char16_t unit) { return IsAsciiDigit(unit); });
}

// A count of 0 gives true.
bool IsAllZero(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  return std::all_of(p, p + count, [](unsigned char byte) { return byte == 0; });
}

bool HasUnbalancedParentheses(const QString& text, int n) {
  const int end = (n < 0 || n > text.size()) ? text.size() : n;
  // Only the sum matters, not the order: "(()" gives 1 and true, ")(" gives 0 and false.
  long sum = 0;
  for (int i = 0; i < end; ++i) {
    if (text[i] == u'(')
      ++sum;
    else if (text[i] == u')')
      --sum;
  }
  return sum != 0;
}

bool IsPathWithinRoot(const char* path) { return PathStaysWithin(path); }

bool IsPathWithinRootW(const char16_t* path) { return PathStaysWithin(path); }

}  // namespace NSquemot
