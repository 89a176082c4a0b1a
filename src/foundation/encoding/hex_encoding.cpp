/*
 * Two templates convert between bytes and hex digits for char and char16_t alike, and the exported
 * functions only choose the character type. Encoding relies on the caller for room in the output.
 * Decoding is driven by the text: it stops at the first pair that does not start with a digit, so
 * the zero terminator ends it even when no maximum is given.
 */
#include "foundation/encoding/hex_encoding.h"

#include <QString>
#include <type_traits>

namespace NSquemot {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

template <typename Char>
int64_t Encode(const void* bytes, int64_t length, Char* out, bool terminate, bool upper_case) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  const char* digits = upper_case ? kUpperDigits : kLowerDigits;
  for (int64_t i = 0; i < length; ++i) {
    *out++ = static_cast<Char>(digits[in[i] >> 4]);
    *out++ = static_cast<Char>(digits[in[i] & 15]);
  }
  // By now out stands past the last digit, so a terminated text needs 2 * length + 1 units; the
  // answer leaves the terminator out.
  if (terminate) *out = 0;
  return length > 0 ? length * 2 : 0;
}

template <typename Char>
int64_t Decode(const Char* text, void* out, int64_t maximum) {
  auto* dest = static_cast<unsigned char*>(out);
  int64_t count = 0;
  while (maximum == 0 || count < maximum) {
    const int high = HexDigitValue(static_cast<std::make_unsigned_t<Char>>(text[0]));
    // The terminator is not a digit, so an even text ends here before text[1] is read. "4A6"
    // stores 0x4A, then meets the terminator as a low digit and answers -1.
    if (high < 0) break;
    const int low = HexDigitValue(static_cast<std::make_unsigned_t<Char>>(text[1]));
    if (low < 0) return -1;
    dest[count++] = static_cast<unsigned char>(high << 4 | low);
    text += 2;
  }
  return count;
}

}  // namespace

int64_t HexEncode(const void* bytes, int64_t length, char* out, bool terminate, bool upper_case) {
  return Encode(bytes, length, out, terminate, upper_case);
}

int64_t HexEncodeW(const void* bytes, int64_t length, char16_t* out, bool terminate, bool upper_case) {
  return Encode(bytes, length, out, terminate, upper_case);
}

int64_t HexDecode(const char* text, void* out, int64_t maximum) { return Decode(text, out, maximum); }

int64_t HexDecodeW(const char16_t* text, void* out, int64_t maximum) { return Decode(text, out, maximum); }

int64_t HexDecodeQString(const QString& text, void* out, int64_t maximum) {
  return Decode(reinterpret_cast<const char16_t*>(text.utf16()), out, maximum);
}

int64_t HexByteCount(const QString& text) {
  int64_t digits = 0;
  while (digits < text.size() && HexDigitValue(text.at(static_cast<int>(digits)).unicode()) >= 0) ++digits;
  // An odd last digit is dropped: "ABC" counts as one byte.
  return digits / 2;
}

}  // namespace NSquemot
