/*
 * Searches byte and UTF-16 texts without changing them. One template looks for a whole sequence in
 * a counted range, another for the first unit that belongs to a set, and the public functions only
 * pick the unit type. CopyQuotedAfter stands apart and reads zero-terminated text with the C
 * string functions.
 */
#include "foundation/text/text_search.h"

#include <cstring>
#include <string>

#include "foundation/text/text_length.h"

namespace NSquemot {
namespace {

// Jumps from one occurrence of the needle's first unit to the next with a
// single-unit scan and compares the whole needle there.
template <typename Unit>
const Unit* FindSequence(const Unit* range, std::size_t length, const Unit* needle, std::size_t needle_length) {
  using Traits = std::char_traits<Unit>;
  if (range == nullptr || needle == nullptr || needle_length > length) return nullptr;
  if (needle_length == 0) return range;
  // The length check above keeps this subtraction from wrapping. A range of 10 units and a needle
  // of 3 give index 7 as the last possible start.
  const Unit* const last_start = range + (length - needle_length);
  for (const Unit* p = range; p <= last_start; ++p) {
    p = Traits::find(p, static_cast<std::size_t>(last_start - p) + 1, needle[0]);
    if (p == nullptr) return nullptr;
    // The first unit already matches, so only the rest is compared. After a mismatch the loop
    // moves on by one unit, which keeps overlapping candidates.
    if (Traits::compare(p + 1, needle + 1, needle_length - 1) == 0) return p;
  }
  return nullptr;
}

template <typename Unit>
const Unit* FindAnyOf(const Unit* text, std::ptrdiff_t length, const Unit* set, std::ptrdiff_t set_length) {
  if (text == nullptr || set == nullptr) return nullptr;
  const std::size_t text_count = TextLength(text, length);
  const std::size_t set_count = TextLength(set, set_length);
  // The order of the text decides, not that of the set: hello with the set ol answers the first l,
  // at index 2.
  for (std::size_t i = 0; i < text_count; ++i) {
    if (std::char_traits<Unit>::find(set, set_count, text[i]) != nullptr) return text + i;
  }
  return nullptr;
}

}  // namespace

const char* MemFind(const char* range, std::size_t length, const char* needle, std::size_t needle_length) {
  return FindSequence(range, length, needle, needle_length);
}

const char16_t* MemFindW(const char16_t* range, std::size_t count, const char16_t* needle, std::size_t needle_count) {
  return FindSequence(range, count, needle, needle_count);
}

const char* FindFirstOf(const char* text, std::ptrdiff_t length, const char* set, std::ptrdiff_t set_length) {
  return FindAnyOf(text, length, set, set_length);
}

const char16_t* FindFirstOfW(const char16_t* text, std::ptrdiff_t count, const char16_t* set,
                             std::ptrdiff_t set_count) {
  return FindAnyOf(text, count, set, set_count);
}

std::ptrdiff_t CopyQuotedAfter(const char* text, const char* pattern, char* out, std::size_t out_size) {
  if (text == nullptr || pattern == nullptr) return -1;
  const char* found = std::strstr(text, pattern);
  if (found == nullptr) return -1;
  const char* value = found + std::strlen(pattern);
  const char* quote = std::strchr(value, '"');
  if (quote == nullptr) return -1;
  const auto length = static_cast<std::size_t>(quote - value);
  // The length is returned even when nothing is copied. A value of 42 has length 2 and needs an
  // out_size of at least 3, because of the terminator.
  if (out != nullptr && length < out_size) {
    std::memcpy(out, value, length);
    out[length] = '\0';
  }
  return static_cast<std::ptrdiff_t>(length);
}

}  // namespace NSquemot
