#pragma once
// Percent-encoding of URLs and form values. Text is encoded as its UTF-8
// bytes and escapes are decoded as UTF-8 bytes, so "é" travels as "%C3%A9".
#include <cstdint>
#include <string>

namespace NSquemot {

// The RFC 3986 unreserved characters.
inline constexpr char kUrlUnreservedSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Copies bytes of `kept_set` (zero-terminated) and writes every other byte as
// "%" and two upper-case hex digits. `out` null only measures. With length
// -1 the terminator is copied too and not counted. Answers the output length.
int64_t UrlEncodeTo(const char* bytes, char* out, int64_t length, const char* kept_set);

// Copies the unreserved units and writes every other character as the
// escapes of its UTF-8 bytes (a lone surrogate as those of U+FFFD). `out`
// null only measures; length -1 as in UrlEncodeTo. Answers the unit count.
int64_t UrlEncodeToW(const char16_t* text, char16_t* out, int64_t count);

// Turns each "%" with two hex digits into its byte and each "+" into a
// space; answers the new length (with -1 the terminator moves along), or 0
// when a "%" is not followed by two hex digits.
int64_t UrlDecodeInPlace(char* bytes, int64_t length);

// Decodes each "%" with two hex digits into its byte and keeps any other "%"
// as it stands; "+" becomes a space only with `plus_to_space` (form values,
// not URL paths). Answers the new length; the bytes behind it are left.
int64_t UrlDecodeInPlaceLenient(char* bytes, int64_t length, bool plus_to_space);

// The same on a zero-terminated UTF-16 text; each run of escapes is read as
// UTF-8, a malformed sequence giving U+FFFD per byte.
int64_t UrlDecodeInPlaceW(char16_t* text);

// UrlDecodeInPlaceW on a string object; a bad escape empties the string.
void UrlDecodeWString(std::u16string& text);

}  // namespace NSquemot
