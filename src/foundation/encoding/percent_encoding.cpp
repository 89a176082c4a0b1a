/*
 * Percent escapes are written and read here for narrow bytes and for UTF-16 text. The encoders
 * walk their input once, and the same pass serves measuring and writing: with a null output just
 * the count grows, so a caller can measure, allocate and call again. The decoders work in place,
 * which holds because an escape gives fewer units than it takes, so the write position cannot pass
 * the read position. The narrow decoders put back raw bytes, while the UTF-16 ones share
 * DecodeUnits, which joins neighbouring escapes into UTF-8 sequences before it writes units.
 */
#include "foundation/encoding/percent_encoding.h"

#include <cstring>

#include "foundation/encoding/hex_encoding.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

constexpr char kPercentHexDigits[] = "0123456789ABCDEF";
// The order matters: UrlEncodeTo compares the start of a kept set with this text, and
// kUrlUnreservedSet begins the same way.
constexpr char kAlphanumerics[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Leaves out the terminator (62, not 63); comparing it too would reject a set that goes on after
// the digits.
constexpr size_t kAlphanumericCount = sizeof(kAlphanumerics) - 1;
// Zero is the proper length of an empty result, so failure needs a value that no length can have.
constexpr int64_t kMalformed = -1;

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(char16_t unit) {
  return unit < 128 &&
         (IsAlphanumeric(static_cast<unsigned char>(unit)) || unit == '-' || unit == '.' || unit == '_' || unit == '~');
}

// Byte value of the escape at text[i] ("%" and two hex digits before
// `length`), or -1.
template <typename Char>
int EscapedByte(const Char* text, int64_t i, int64_t length) {
  // Both digits must lie inside the length: "%41" passes with i 0 and length 3, "%4" with length 2
  // does not.
  if (i + 2 >= length) return -1;
  const int high = HexDigitValue(static_cast<uint32_t>(text[i + 1]));
  const int low = HexDigitValue(static_cast<uint32_t>(text[i + 2]));
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Decodes text[0, length) in place and answers the new length, or kMalformed.
int64_t DecodeUnits(char16_t* text, int64_t length) {
  int64_t read = 0;
  int64_t write = 0;
  while (read < length) {
    const char16_t unit = text[read];
    if (unit == u'+') {
      text[write++] = u' ';
      ++read;
      continue;
    }
    if (unit != u'%') {
      text[write++] = unit;
      ++read;
      continue;
    }
    // Gather the escapes that may form one UTF-8 sequence.
    char bytes[4];
    int gathered = 0;
    // Four bytes are the longest UTF-8 sequence. A bad escape behind good ones only ends the
    // gathering; the next round starts at it, gathers nothing and refuses the text.
    for (int64_t at = read; gathered < 4 && at < length && text[at] == u'%'; at += 3) {
      const int byte = EscapedByte(text, at, length);
      if (byte < 0) break;
      bytes[gathered++] = static_cast<char>(byte);
    }
    if (gathered == 0) return kMalformed;
    const char* p = bytes;
    const char32_t cp = DecodeUtf8(p, bytes + gathered);
    // Only the bytes the decoder used are passed over. "%41%42" gathers two bytes but uses one, so
    // read moves by 3 and "%42" is gathered again.
    read += 3 * (p - bytes);
    if (cp < 0x10000) {
      text[write++] = static_cast<char16_t>(cp);
    } else {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // whose lower ten bits 0x200 give DE00.
      text[write++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      text[write++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return write;
}

}  // namespace

int64_t UrlEncodeTo(const char* bytes, char* out, int64_t length, const char* kept_set) {
  const bool terminated = length == -1;
  if (terminated) length = static_cast<int64_t>(std::strlen(bytes));
  // A kept set that starts with the 62 letters and digits is tested by range;
  // the rest of the set goes into a table once per call.
  const bool range_test = std::strncmp(kept_set, kAlphanumerics, kAlphanumericCount) == 0;
  bool kept[256] = {};
  for (const char* p = range_test ? kept_set + kAlphanumericCount : kept_set; *p; ++p)
    kept[static_cast<unsigned char>(*p)] = true;
  int64_t written = 0;
  for (int64_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The set ends at its zero, so kept[0] stays false and a zero byte within a counted input
    // becomes "%00".
    if ((range_test && IsAlphanumeric(c)) || kept[c]) {
      if (out) out[written] = static_cast<char>(c);
      ++written;
    } else {
      if (out) {
        out[written] = '%';
        out[written + 1] = kPercentHexDigits[c >> 4];
        out[written + 2] = kPercentHexDigits[c & 15];
      }
      written += 3;
    }
  }
  // The answer leaves the terminator out, so a buffer sized by measuring needs one more element.
  if (terminated && out) out[written] = 0;
  return written;
}

int64_t UrlEncodeToW(const char16_t* text, char16_t* out, int64_t count) {
  const bool terminated = count == -1;
  if (terminated) count = static_cast<int64_t>(std::char_traits<char16_t>::length(text));
  int64_t written = 0;
  for (int64_t i = 0; i < count; ++i) {
    const char16_t unit = text[i];
    if (IsUnreserved(unit)) {
      if (out) out[written] = unit;
      ++written;
      continue;
    }
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written as "%F0%9F%98%80", 12
      // units for two.
      cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char utf8[4];
    const int n = EncodeUtf8(cp, utf8);
    for (int k = 0; k < n; ++k) {
      const auto byte = static_cast<unsigned char>(utf8[k]);
      if (out) {
        out[written] = u'%';
        out[written + 1] = static_cast<char16_t>(kPercentHexDigits[byte >> 4]);
        out[written + 2] = static_cast<char16_t>(kPercentHexDigits[byte & 15]);
      }
      written += 3;
    }
  }
  if (terminated && out) out[written] = 0;
  return written;
}

int64_t UrlDecodeInPlace(char* bytes, int64_t length) {
  const bool terminated = length == -1;
  if (terminated) length = static_cast<int64_t>(std::strlen(bytes));
  int64_t write = 0;
  for (int64_t read = 0; read < length; ++read) {
    const char c = bytes[read];
    if (c == '%') {
      const int byte = EscapedByte(bytes, read, length);
      // The front of the buffer may already be rewritten here, and no terminator is set. An empty
      // input answers 0 as well.
      if (byte < 0) return 0;
      bytes[write++] = static_cast<char>(byte);
      // Skips the two digits; the loop's own step passes the "%".
      read += 2;
    } else {
      bytes[write++] = c == '+' ? ' ' : c;
    }
  }
  if (terminated) bytes[write] = 0;
  return write;
}

// The length must be a real count: -1 does not ask for the terminator here, the loop would not run
// and the answer would be 0.
int64_t UrlDecodeInPlaceLenient(char* bytes, int64_t length, bool plus_to_space) {
  int64_t write = 0;
  for (int64_t read = 0; read < length; ++read) {
    const char c = bytes[read];
    const int byte = c == '%' ? EscapedByte(bytes, read, length) : -1;
    if (byte >= 0) {
      bytes[write++] = static_cast<char>(byte);
      read += 2;
    } else {
      bytes[write++] = plus_to_space && c == '+' ? ' ' : c;
    }
  }
  return write;
}

int64_t UrlDecodeInPlaceW(char16_t* text) {
  const auto length = static_cast<int64_t>(std::char_traits<char16_t>::length(text));
  const int64_t decoded = DecodeUnits(text, length);
  if (decoded == kMalformed) return 0;
  text[decoded] = 0;
  return decoded;
}

void UrlDecodeWString(std::u16string& text) {
  const int64_t decoded = DecodeUnits(text.data(), static_cast<int64_t>(text.size()));
  text.resize(decoded == kMalformed ? 0 : static_cast<size_t>(decoded));
}

}  // namespace NSquemot
