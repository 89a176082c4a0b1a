#pragma once
// Conversions between the server's UTF-16 text (char16_t) and UTF-8 at the
// edges. Invalid input never fails: a malformed UTF-8 sequence or a lone
// surrogate becomes U+FFFD.
#include <string>
#include <string_view>

namespace NSquemot {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Appends the UTF-8 form of `text` to `out`.
void AppendUtf8(std::string& out, std::u16string_view text);
// Appends the UTF-16 form of `text` to `out`.
void AppendUtf16(std::u16string& out, std::string_view text);

// UTF-8 byte length of one code point (1..4).
constexpr int Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of one code point at `out` and answers its length.
int EncodeUtf8(char32_t cp, char* out);

// Decodes one code point from [p, end); advances p past it. Malformed
// sequences (overlong, surrogate, beyond U+10FFFF, truncated) yield U+FFFD and
// advance by one byte.
char32_t DecodeUtf8(const char*& p, const char* end);

// UTF-16 (count, or -1: zero-terminated) as UTF-8 into (out, out_size); a
// lone surrogate becomes U+FFFD. Answers the bytes written, or 0 when they do
// not fit. No terminator is written.
int64_t Utf16ToUtf8(const char16_t* text, int64_t count, char* out, int64_t out_size);

}  // namespace NSquemot
