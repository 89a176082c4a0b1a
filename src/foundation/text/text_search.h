#pragma once
// Byte and UTF-16 sequence searches and a quoted-value reader.
#include <cstddef>

namespace NSquemot {

// First occurrence of `needle` in the range; null when none or when the
// needle is longer than the range. An empty needle matches at the start.
const char* MemFind(const char* range, std::size_t length, const char* needle, std::size_t needle_length);
const char16_t* MemFindW(const char16_t* range, std::size_t count, const char16_t* needle, std::size_t needle_count);

// First byte (unit) of the text that occurs in the set; null when none.
// Lengths may be -1 (zero-terminated).
const char* FindFirstOf(const char* text, std::ptrdiff_t length, const char* set, std::ptrdiff_t set_length);
const char16_t* FindFirstOfW(const char16_t* text, std::ptrdiff_t count, const char16_t* set, std::ptrdiff_t set_count);

// Takes what follows the first occurrence of `pattern` in `text` up to the
// next double quote. Answers -1 when the pattern or the closing quote is
// missing, else the value's length. The value is copied and terminated only
// when `out` is given and the length is smaller than `out_size`.
std::ptrdiff_t CopyQuotedAfter(const char* text, const char* pattern, char* out, std::size_t out_size);

}  // namespace NSquemot
