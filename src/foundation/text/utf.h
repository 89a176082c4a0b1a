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

// The code point that stands for malformed input.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point from UTF-16 [p, end) and advances p past it; a lone
// surrogate yields U+FFFD and advances by one unit.
inline char32_t DecodeUtf16(const char16_t*& p, const char16_t* end) {
  const char16_t unit = *p++;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
    const char16_t low = *p++;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  return kReplacementCharacter;
}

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
