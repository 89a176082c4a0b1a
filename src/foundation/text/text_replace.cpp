/*
 * Edits byte and UTF-16 texts. The pointer routines work in place on the caller's storage, except
 * ReplaceAllW, which builds its result in a string and hands out a new array. Both public escaping
 * functions share one template. Where a length may be negative, TextLength first turns it into a
 * count without the terminator, so the loops work on counts.
 */
#include "foundation/text/text_replace.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/text/text_length.h"

namespace NSquemot {
namespace {

template <typename Unit>
bool IsRegexSpecial(Unit unit) {
  switch (unit) {
    case '[':
    case '\\':
    case '^':
    case '$':
    case '.':
    case '+':
    case '(':
    case ')':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

template <typename Unit>
void EscapeRegex(std::basic_string<Unit>& text) {
  // Counting first lets a text without specials return untouched and gives the exact size to
  // reserve.
  const auto specials = std::count_if(text.begin(), text.end(), IsRegexSpecial<Unit>);
  if (specials == 0) return;
  std::basic_string<Unit> escaped;
  escaped.reserve(text.size() + static_cast<std::size_t>(specials));
  // Building a second string keeps each added backslash out of the scan, so it is not escaped
  // again: a.b (3 units) becomes a\.b (4 units).
  for (const Unit unit : text) {
    if (IsRegexSpecial(unit)) escaped.push_back(Unit('\\'));
    escaped.push_back(unit);
  }
  text.swap(escaped);
}

}  // namespace

char* ReplaceCharsInSet(char* text, std::ptrdiff_t length, const char* set, std::ptrdiff_t set_length, char byte) {
  if (text == nullptr || set == nullptr) return text;
  const std::string_view members(set, TextLength(set, set_length));
  const std::size_t count = TextLength(text, length);
  for (std::size_t i = 0; i < count; ++i) {
    if (members.find(text[i]) != std::string_view::npos) text[i] = byte;
  }
  return text;
}

std::size_t ReplaceCharWithText(char* buffer, std::ptrdiff_t length, char byte, const char* text,
                                std::size_t text_length) {
  if (buffer == nullptr) return 0;
  const bool terminated = length < 0;
  std::size_t size = TextLength(buffer, length);
  std::size_t pos = 0;
  while (pos < size) {
    char* hit = static_cast<char*>(std::memchr(buffer + pos, byte, size - pos));
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(hit - buffer);
    // The tail moves before the text is written, because a text longer than one byte would
    // overwrite it. Replacing the x of axb (size 3, hit at 1) by 3 bytes moves 1 byte from index 2
    // to index 4 and makes the size 5.
    std::memmove(hit + text_length, hit + 1, size - at - 1);
    if (text_length > 0) std::memcpy(hit, text, text_length);
    size = size - 1 + text_length;
    pos = at + text_length;
  }
  // The moves cover only the counted bytes, so the terminator is written anew at the final size;
  // the buffer needs one byte for it beyond the text.
  if (terminated) buffer[size] = '\0';
  return size;
}

std::ptrdiff_t ReplaceAllW(const char16_t* text, std::ptrdiff_t count, const char16_t* find, std::ptrdiff_t find_count,
                           const char16_t* replacement, std::ptrdiff_t replacement_count,
                           std::unique_ptr<char16_t[]>& out) {
  if (text == nullptr || find == nullptr) return kNoOccurrence;
  const std::u16string_view source(text, TextLength(text, count));
  const std::u16string_view target(find, TextLength(find, find_count));
  std::u16string_view with;
  if (replacement != nullptr) with = {replacement, TextLength(replacement, replacement_count)};
  if (target.empty()) return kNoOccurrence;
  std::size_t pos = source.find(target);
  if (pos == std::u16string_view::npos) return kNoOccurrence;

  // Searching again from the start finds occurrences that a replacement forms
  // with the text before it. Nothing before pos - (find length - 1) can have
  // changed, so the search resumes there, which gives the same result. When
  // the replacement holds the searched text, or the replacements outnumber
  // the units of the original text, the search goes on after each inserted
  // replacement instead, so the work stays bounded.
  const bool rescan = with.find(target) == std::u16string_view::npos;
  std::u16string result(source);
  std::size_t replacements = 0;
  while (pos != std::u16string::npos) {
    result.replace(pos, target.size(), with);
    ++replacements;
    std::size_t resume = pos + with.size();
    // Removing ab from aabb shows the rescan: the hit at 1 leaves ab, the search resumes at 0,
    // finds the newly formed ab, and the result is empty.
    if (rescan && replacements <= source.size()) {
      resume = pos >= target.size() - 1 ? pos - (target.size() - 1) : 0;
    }
    pos = result.find(target, resume);
  }
  out = std::make_unique<char16_t[]>(result.size());
  std::copy(result.begin(), result.end(), out.get());
  return static_cast<std::ptrdiff_t>(result.size());
}

char* RemoveCharsInSet(char* text, const char* set) {
  if (text == nullptr || set == nullptr) return text;
  // The write position never passes the read position, so the text can be compacted in place.
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (std::strchr(set, *in) == nullptr) *out++ = *in;
  }
  *out = '\0';
  return text;
}

char16_t* PadLeftZerosW(std::size_t width, char16_t* text) {
  if (text == nullptr) return text;
  const std::size_t length = std::char_traits<char16_t>::length(text);
  if (length >= width) return text;
  const std::size_t pad = width - length;
  // The move takes the terminator along and allows overlap. Width 5 and the text 42 give a pad of
  // 3: 3 units move to index 3, and three zeros fill the front.
  std::char_traits<char16_t>::move(text + pad, text, length + 1);
  std::fill(text, text + pad, u'0');
  return text;
}

std::string& EscapeRegexChars(std::string& text) {
  EscapeRegex(text);
  return text;
}

std::u16string& EscapeRegexCharsWide(std::u16string& text) {
  EscapeRegex(text);
  return text;
}

}  // namespace NSquemot
