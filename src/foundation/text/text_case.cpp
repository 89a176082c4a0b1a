/*
 * Folds, compares and searches text with ASCII-only case rules. The byte and UTF-16 forms share
 * two templates: comparison takes a folding function that also fixes the sort order, and search
 * folds units directly. The lowering and raising functions change the caller's text in place and
 * return it.
 */
#include "foundation/text/text_case.h"

#include <algorithm>
#include <cstdint>

#include "foundation/text/ascii.h"
#include "foundation/text/text_length.h"

namespace NSquemot {
namespace {

// A byte widened with its sign and read unsigned: ASCII keeps its value and
// 0x80..0xFF land above it, so the order is that of the unsigned byte.
std::uint32_t FoldedByte(char byte) {
  // Where char is signed, 0xE9 becomes 0xFFFFFFE9, still above "z" (0x7A).
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(ToLowerAscii(byte)));
}

std::uint32_t FoldedUnit(char16_t unit) { return ToLowerAscii(unit); }

// Neither pointer may be null here. A negative n removes the limit, and the loop then ends at a
// difference or a shared terminator.
template <typename Unit, typename Fold>
int CompareFolded(const Unit* a, const Unit* b, std::ptrdiff_t n, Fold fold) {
  for (std::ptrdiff_t k = 0; n < 0 || k < n; ++k) {
    const std::uint32_t x = fold(a[k]);  // a terminator folds to 0
    const std::uint32_t y = fold(b[k]);
    // "abc" against "abd" differs at k = 2 and gives ~2 = -3; swapped, it gives 3. A difference at
    // index 0 gives -1 or 1, so 0 is left to mean equal.
    if (x != y) return x > y ? static_cast<int>(k + 1) : ~static_cast<int>(k);
    // x equals y here, so both strings end at this index and nothing behind the terminators is
    // read.
    if (x == 0) return 0;
  }
  return 0;
}

// Tries each start position in turn, so the cost can grow with the product of both lengths.
template <typename Unit>
const Unit* FindFolded(const Unit* text, std::ptrdiff_t length, const Unit* needle, std::ptrdiff_t needle_length) {
  if (text == nullptr || needle == nullptr) return nullptr;
  length = static_cast<std::ptrdiff_t>(TextLength(text, length));
  needle_length = static_cast<std::ptrdiff_t>(TextLength(needle, needle_length));
  // The lengths are signed: a needle longer than the text fails the first test and gives null,
  // while an empty one matches at start 0, even in an empty text.
  for (std::ptrdiff_t start = 0; start + needle_length <= length; ++start) {
    std::ptrdiff_t i = 0;
    while (i < needle_length && ToLowerAscii(text[start + i]) == ToLowerAscii(needle[i])) ++i;
    if (i == needle_length) return text + start;
  }
  return nullptr;
}

}  // namespace

std::string& ToLower(std::string& text) {
  for (char& c : text) c = ToLowerAscii(c);
  return text;
}

std::u16string& ToLowerW(std::u16string& text) {
  for (char16_t& c : text) c = ToLowerAscii(c);
  return text;
}

char* ToLowerCStr(char* text, std::ptrdiff_t length) {
  if (text == nullptr) return text;
  length = static_cast<std::ptrdiff_t>(TextLength(text, length));
  std::transform(text, text + length, text, [](char c) { return ToLowerAscii(c); });
  return text;
}

char16_t* ToLowerWCStr(char16_t* text) {
  if (text == nullptr) return text;
  for (char16_t* p = text; *p != u'\0'; ++p) *p = ToLowerAscii(*p);
  return text;
}

char* ToUpperCStr(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) *p = ToUpperAscii(*p);
  return text;
}

// The parameters are copies, so lowering them leaves the caller's strings alone. Whole sizes are
// compared, embedded zeros included, where CompareNoCase stops at the first zero.
bool EqualsNoCase(std::string a, std::string b) { return ToLower(a) == ToLower(b); }

int CompareNoCase(const char* a, const char* b, std::ptrdiff_t n) { return CompareFolded(a, b, n, FoldedByte); }

int CompareNoCaseW(const char16_t* a, const char16_t* b, std::ptrdiff_t n) {
  return CompareFolded(a, b, n, FoldedUnit);
}

const char* FindNoCase(const char* text, std::ptrdiff_t length, const char* needle, std::ptrdiff_t needle_length) {
  return FindFolded(text, length, needle, needle_length);
}

const char16_t* FindNoCaseW(const char16_t* text, std::ptrdiff_t length, const char16_t* needle,
                            std::ptrdiff_t needle_length) {
  return FindFolded(text, length, needle, needle_length);
}

}  // namespace NSquemot
