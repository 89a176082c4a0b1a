#include "foundation/encoding/quoted_printable.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/encoding/hex_encoding.h"

namespace NSquemot {
namespace {

bool IsLineBreak(uint32_t unit) { return unit == '\r' || unit == '\n'; }

// Decodes text[0, length) in place. An "=" is looked at only while two
// characters follow it and no zero has been met. Answers false on an invalid
// escape unless lenient; `result` receives the length of the text then.
template <typename Char>
bool Decode(Char* text, int64_t length, bool lenient, int64_t& result) {
  int64_t read = 0;
  int64_t write = 0;
  bool ok = true;
  while (read + 2 < length) {
    const Char c = text[read];
    if (c == 0) break;
    if (c != '=') {
      text[write++] = text[read++];
      continue;
    }
    const auto first = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[read + 1]));
    const auto second = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[read + 2]));
    if (IsLineBreak(first)) {
      read += IsLineBreak(second) && second != first ? 3 : 2;
      continue;
    }
    const int high = HexDigitValue(first);
    const int low = HexDigitValue(second);
    if (high >= 0 && low >= 0) {
      text[write++] = static_cast<Char>(high << 4 | low);
      read += 3;
      continue;
    }
    if (!lenient) {
      ok = false;
      break;
    }
    text[write++] = text[read++];
  }
  while (read < length) text[write++] = text[read++];
  result = write;
  return ok;
}

}  // namespace

char* QuotedPrintableDecode(char* bytes, int64_t length, int64_t* out_length, bool lenient) {
  const bool terminated = length == -1;
  if (terminated) length = static_cast<int64_t>(std::strlen(bytes));
  int64_t result = 0;
  const bool ok = Decode(bytes, length, lenient, result);
  if (terminated) bytes[result] = 0;
  if (out_length) *out_length = result;
  return ok ? bytes : nullptr;
}

char16_t* QuotedPrintableDecodeW(char16_t* text) {
  const auto length = static_cast<int64_t>(std::char_traits<char16_t>::length(text));
  int64_t result = 0;
  const bool ok = Decode(text, length, false, result);
  text[result] = 0;
  return ok ? text : nullptr;
}

}  // namespace NSquemot
