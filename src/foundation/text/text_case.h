#pragma once
// ASCII case folding, case-insensitive comparison and search. Only the ASCII
// letters change case; every other byte or UTF-16 unit compares by value, and
// bytes 0x80..0xFF order above all ASCII bytes.
#include <cstddef>
#include <string>

namespace NSquemot {

std::string& ToLower(std::string& text);
std::u16string& ToLowerW(std::u16string& text);
// Lower-cases `length` bytes in place (-1: up to the terminating zero).
char* ToLowerCStr(char* text, std::ptrdiff_t length = -1);
char16_t* ToLowerWCStr(char16_t* text);
char* ToUpperCStr(char* text);

bool EqualsNoCase(std::string a, std::string b);

// Compares zero-terminated strings over at most `n` characters (-1: no
// limit). 0 when equal; otherwise k + 1 when the first string is the greater
// at 0-based index k, ~k (that is -(k + 1)) when it is the smaller. A string
// that ends first is the smaller.
int CompareNoCase(const char* a, const char* b, std::ptrdiff_t n = -1);
int CompareNoCaseW(const char16_t* a, const char16_t* b, std::ptrdiff_t n = -1);

// First position where `needle` matches ignoring case; null when none. Either
// length may be -1 (zero-terminated). An empty needle matches at the start.
const char* FindNoCase(const char* text, std::ptrdiff_t length, const char* needle, std::ptrdiff_t needle_length);
const char16_t* FindNoCaseW(const char16_t* text, std::ptrdiff_t length, const char16_t* needle,
                            std::ptrdiff_t needle_length);

}  // namespace NSquemot
