#pragma once
// Small tests on texts.
#include <QString>
#include <cstddef>

namespace NSquemot {

// True when every byte is "0".."9"; an empty text is true.
bool IsAllDigits(const char* text);
// True when every unit of [first, last) is "0".."9"; an empty range is true.
bool IsAllDigitsW(const char16_t* first, const char16_t* last);
bool IsAllZero(const void* bytes, std::size_t count);

// Counts "(" as +1 and ")" as -1 over the first `n` units (-1 or more than
// the size: all of them); true when the sum is not zero.
bool HasUnbalancedParentheses(const QString& text, int n = -1);

// True when a relative path cannot climb above its starting directory. "/"
// and "\" both separate segments; a segment that begins with ".." climbs one
// level, an empty one or "." stays, any other segment descends one. An
// absolute path (leading separator, drive letter) is false. A null path is
// true. Callers still resolve the joined path and check it stays under the
// root.
bool IsPathWithinRoot(const char* path);
bool IsPathWithinRootW(const char16_t* path);

}  // namespace NSquemot
