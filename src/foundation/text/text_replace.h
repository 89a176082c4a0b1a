#pragma once
// Replacement, removal, padding and regular-expression escaping.
#include <cstddef>
#include <memory>
#include <string>

namespace NSquemot {

// Overwrites every byte of the text that occurs in the set with `byte`.
// Lengths may be -1 (zero-terminated). Returns the text.
char* ReplaceCharsInSet(char* text, std::ptrdiff_t length, const char* set, std::ptrdiff_t set_length, char byte);

// Replaces every `byte` in the buffer by `text`, moving the rest of the
// buffer; the caller provides the spare room. Scanning resumes after each
// inserted text. Returns the new length. With length -1 the buffer is
// zero-terminated and stays so.
std::size_t ReplaceCharWithText(char* buffer, std::ptrdiff_t length, char byte, const char* text,
                                std::size_t text_length);

// Replaces every occurrence of `find` by `replacement` into a new array (not
// zero-terminated) stored in `out`, and answers its unit count; an occurrence
// that a replacement forms with its neighbours is replaced as well. Answers
// kNoOccurrence and leaves `out` untouched when the text holds none (or
// `find` is empty); 0 with an empty array means the result is empty.
// A replacement that itself holds `find` is inserted once and the search goes
// on after it, so the routine always ends. Counts may be -1 (zero-terminated).
inline constexpr std::ptrdiff_t kNoOccurrence = -1;
std::ptrdiff_t ReplaceAllW(const char16_t* text, std::ptrdiff_t count, const char16_t* find, std::ptrdiff_t find_count,
                           const char16_t* replacement, std::ptrdiff_t replacement_count,
                           std::unique_ptr<char16_t[]>& out);

// Deletes every byte of the zero-terminated text that occurs in the set.
char* RemoveCharsInSet(char* text, const char* set);

// Pads a shorter zero-terminated text with leading "0" units up to `width`;
// the storage holds width + 1 units.
char16_t* PadLeftZerosW(std::size_t width, char16_t* text);

// Puts one backslash before every "[", "\", "^", "$", ".", "+", "(", ")", "{"
// and "}" of the text as given.
std::string& EscapeRegexChars(std::string& text);
std::u16string& EscapeRegexCharsWide(std::u16string& text);

}  // namespace NSquemot
