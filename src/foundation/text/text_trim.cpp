/*
 * Trims, compacts and cuts texts in the caller's storage; SkipWhitespace only scans. The string
 * versions find the first or last unit to keep and erase what lies outside it, while the
 * zero-terminated versions find the kept part, move it if needed and end it with a terminator. Two
 * set tests choose between a given set and a white-space class.
 */
#include "foundation/text/text_trim.h"

#include <QChar>
#include <algorithm>
#include <cstring>

#include "foundation/text/ascii.h"

namespace NSquemot {
namespace {

template <typename Unit>
void EraseLeadingSpace(std::basic_string<Unit>& text) {
  const auto first = std::find_if(text.begin(), text.end(), [](Unit u) { return !IsAsciiSpace(u); });
  text.erase(text.begin(), first);
}

template <typename Unit>
void EraseTrailingSpace(std::basic_string<Unit>& text) {
  const auto last = std::find_if(text.rbegin(), text.rend(), [](Unit u) { return !IsAsciiSpace(u); });
  // base() points just after the last unit to keep. In a text of white space only it equals
  // begin(), so everything is erased.
  text.erase(last.base(), text.end());
}

bool InTrimSet(char byte, const char* set) {
  if (set == nullptr) return IsAsciiSpace(byte);
  // strchr also finds the terminator of the set, so a zero byte is ruled out first.
  return byte != '\0' && std::strchr(set, byte) != nullptr;
}

bool InTrimSetW(char16_t unit, const char16_t* set) {
  if (set == nullptr) return QChar(unit).isSpace();
  for (; *set != u'\0'; ++set) {
    if (*set == unit) return true;
  }
  return false;
}

}  // namespace

// Trimming the right end first leaves fewer bytes for the left pass to move.
std::string& Trim(std::string& text) { return TrimLeft(TrimRight(text)); }

std::string& TrimLeft(std::string& text) {
  EraseLeadingSpace(text);
  return text;
}

std::string& TrimRight(std::string& text) {
  EraseTrailingSpace(text);
  return text;
}

std::u16string& TrimLeftW(std::u16string& text) {
  EraseLeadingSpace(text);
  return text;
}

std::u16string& TrimRightW(std::u16string& text) {
  EraseTrailingSpace(text);
  return text;
}

char* TrimCStr(char* text, const char* set) { return TrimLeftCStr(TrimRightCStr(text, set), set); }

char* TrimLeftCStr(char* text, const char* set) {
  if (text == nullptr) return text;
  char* first = text;
  while (*first != '\0' && InTrimSet(*first, set)) ++first;
  // The count includes the terminator, and memmove allows the old and new places to overlap.
  if (first != text) std::memmove(text, first, std::strlen(first) + 1);
  return text;
}

char* TrimRightCStr(char* text, const char* set) {
  if (text == nullptr) return text;
  std::size_t length = std::strlen(text);
  while (length > 0 && InTrimSet(text[length - 1], set)) --length;
  text[length] = '\0';
  return text;
}

char16_t* TrimRightWCStr(char16_t* text, const char16_t* set) {
  if (text == nullptr) return text;
  std::size_t length = std::char_traits<char16_t>::length(text);
  while (length > 0 && InTrimSetW(text[length - 1], set)) --length;
  text[length] = u'\0';
  return text;
}

char16_t* TrimTrailingBlanksW(char16_t* text) {
  if (text == nullptr || text[0] == u'\0') return text;
  std::size_t length = std::char_traits<char16_t>::length(text);
  while (length > 1 && text[length - 1] == u' ') --length;
  text[length] = u'\0';
  return text;
}

std::u16string& CollapseWhitespaceW(std::u16string& text) {
  std::size_t out = 0;
  bool in_run = false;
  // Each unit read writes at most one unit, so out never passes the read position and the loop can
  // overwrite the text it is reading. The units left over at the end are cut by the resize.
  for (const char16_t unit : text) {
    if (IsAsciiSpace(unit)) {
      if (!in_run) text[out++] = u' ';
      in_run = true;
    } else {
      text[out++] = unit;
      in_run = false;
    }
  }
  text.resize(out);
  return text;
}

std::string& RemoveWhitespace(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return IsAsciiSpace(c); }), text.end());
  return text;
}

std::string& StripComment(std::string& text) {
  // White space before the mark stays: "x = 1 # n" becomes "x = 1 " with its last space.
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.resize(hash);
  return text;
}

const char* SkipWhitespace(const char* first, const char* last) {
  for (; first < last; ++first) {
    if (!IsAsciiSpace(*first)) return first;
  }
  return nullptr;
}

char16_t* TrimWCStr(char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The right end is found first and bounds the scan from the left, so a blank text leaves both
  // start and end at 0 and becomes empty.
  std::size_t end = length;
  while (end > 0 && QChar::isSpace(static_cast<uint>(text[end - 1]))) --end;
  std::size_t start = 0;
  while (start < end && QChar::isSpace(static_cast<uint>(text[start]))) ++start;
  // Only the kept units move; the terminator is written afterwards. Two spaces, ab and one space
  // give end 4 and start 2, so 2 units move and the terminator goes to index 2.
  if (start > 0) std::memmove(text, text + start, (end - start) * sizeof(char16_t));
  text[end - start] = 0;
  return text;
}

}  // namespace NSquemot
