#pragma once
// Hexadecimal text of byte strings: two digits per byte, high nibble first.
#include <cstdint>

class QString;

namespace NSquemot {

// Value of one hex digit of either case, or -1.
constexpr int HexDigitValue(uint32_t unit) {
  if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
  if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
  if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
  return -1;
}

// Writes 2 * length digits (and a zero after them when `terminate` is set);
// answers the digit count.
int64_t HexEncode(const void* bytes, int64_t length, char* out, bool terminate, bool upper_case);
int64_t HexEncodeW(const void* bytes, int64_t length, char16_t* out, bool terminate, bool upper_case);

// Decodes digit pairs of either case from a zero-terminated text until
// `maximum` bytes (0 = no maximum) or until a pair's first character is not
// a hex digit; answers the byte count, or -1 when a pair's second character
// is not a hex digit.
int64_t HexDecode(const char* text, void* out, int64_t maximum);
int64_t HexDecodeW(const char16_t* text, void* out, int64_t maximum);
int64_t HexDecodeQString(const QString& text, void* out, int64_t maximum);

// Number of leading ASCII hex digits of `text`, divided by two.
int64_t HexByteCount(const QString& text);

}  // namespace NSquemot
