#pragma once
// Copies of byte and UTF-16 texts into new arrays, conversions between UTF-8,
// UTF-16 and QString. Every new array is owned by the caller through the
// unique_ptr; null stands for "no array" where a routine says so.
#include <QString>
#include <cstddef>
#include <memory>

namespace NSquemot {

// Null for a null source or a length of 0. Length -1: the zero-terminated
// string with its terminator; otherwise `length` bytes, plus a zero byte when
// `terminate` is set.
std::unique_ptr<char[]> DupBytes(const char* bytes, std::ptrdiff_t length, bool terminate);

// Null for a null source or a count of 0. Count -1: the zero-terminated string
// with its terminator; otherwise exactly `count` units.
std::unique_ptr<char16_t[]> DupWString(const char16_t* units, std::ptrdiff_t count);

// UTF-8 form of the units; count -1 converts the terminator too. `out_length`
// (optional) receives the byte count. Null for a null source or a count of 0.
// Invalid input becomes U+FFFD.
std::unique_ptr<char[]> Utf16ToUtf8Dup(const char16_t* units, std::ptrdiff_t count, std::size_t* out_length = nullptr);

// UTF-16 form of UTF-8 bytes; length -1 converts the terminator too. With a
// non-negative length and `terminate` set, one extra unit holds a zero.
// `out_count` (optional) receives the unit count without that extra unit. Null
// for a null source or a length of 0.
std::unique_ptr<char16_t[]> Utf8ToUtf16Dup(const char* bytes, std::ptrdiff_t length, std::size_t* out_count,
                                           bool terminate);

// Copies at most `n` units into `buffer` (which holds n + 1 units) and
// terminates them. Returns the buffer.
char16_t* QStringToWideBuffer(const QString& text, char16_t* buffer, std::size_t n);

// Copy into the array `target` holds (the caller made it large enough), or
// into a new array stored there when it holds none. An empty text copies
// nothing unless `force` is set. The copies are zero-terminated; the result
// is the count of units (bytes) without the terminator.
std::size_t QStringToNewWide(const QString& text, std::unique_ptr<char16_t[]>& target, bool force);
std::size_t QStringToNewUtf8(const QString& text, std::unique_ptr<char[]>& target, bool force);
// The same in the local 8-bit code page, always copied (a lone zero byte for
// an empty text).
std::size_t QStringToNewLocal8Bit(const QString& text, std::unique_ptr<char[]>& target);

}  // namespace NSquemot
