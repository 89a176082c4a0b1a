/*
 * Converts between bytes and Base64 text, in char or UTF-16 units, through the templates Encode
 * and Decode, to which the public encoding and decoding functions forward. Encode takes the exact
 * total from Base64EncodedLength before its first write, so that formula and the write loop must
 * agree on padding and separators. Decode looks characters up in tables built at compile time from
 * the same alphabet strings that Encode writes with. No state is kept between calls.
 */
#include "foundation/encoding/base64.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace NSquemot {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kSkip = -2;
constexpr int8_t kInvalid = -1;

struct DecodeTable {
  int8_t value[128];
};

constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable table{};
  // Zero is the value of "A", so the zero-initialised entries have to be marked invalid before the
  // alphabet is filled in.
  for (int8_t& v : table.value) v = kInvalid;
  for (int i = 0; i < 64; ++i) table.value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '='}) table.value[static_cast<unsigned char>(c)] = kSkip;
  return table;
}

constexpr DecodeTable kStandardTable = MakeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlSafeTable = MakeDecodeTable(kUrlSafeAlphabet);

template <typename Char>
int64_t Encode(const unsigned char* in, int64_t length, Char* out, int64_t out_size, const char* alphabet, bool padded,
               uint16_t line_length) {
  if (length == -1) length = static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(in)));
  if (length <= 0) return 0;
  const int64_t total = Base64EncodedLength(length, !padded, line_length, line_length ? 1 : 0);
  if (!out) return total;
  if (out_size != -1 && out_size < total) return 0;
  int64_t column = 0;
  auto put = [&](char c) {
    *out++ = static_cast<Char>(static_cast<unsigned char>(c));
    // A full last line gets its separator too, matching the division in Base64EncodedLength: 6
    // bytes at line length 4 give 8 characters and 2 separators, 10 in all.
    if (line_length && ++column == line_length) {
      *out++ = static_cast<Char>(kBase64LineSeparator[0]);
      column = 0;
    }
  };
  int64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    put(alphabet[group >> 18]);
    put(alphabet[(group >> 12) & 63]);
    put(alphabet[(group >> 6) & 63]);
    put(alphabet[group & 63]);
  }
  const int64_t rest = length - i;
  // One byte left over: 0x41 splits into 16 and 16, written as "QQ", with "==" after it when
  // padded.
  if (rest == 1) {
    put(alphabet[in[i] >> 2]);
    put(alphabet[(in[i] & 3) << 4]);
    if (padded) put('='), put('=');
  } else if (rest == 2) {
    const uint32_t group = (uint32_t{in[i]} << 8) | in[i + 1];
    put(alphabet[group >> 10]);
    put(alphabet[(group >> 4) & 63]);
    put(alphabet[(group << 2) & 63]);
    if (padded) put('=');
  }
  return total;
}

template <typename Char>
int64_t Decode(const Char* text, int64_t length, void* out, int64_t out_size, bool url_safe) {
  if (length == -1) length = static_cast<int64_t>(std::char_traits<Char>::length(text));
  if (length <= 0) return 0;
  // Skipped characters count here as well: "QQ==" asks for 3 bytes of room although 1 is written.
  if (out_size != -1 && out_size < length * 3 / 4) return 0;
  const DecodeTable& table = url_safe ? kUrlSafeTable : kStandardTable;
  auto* dest = static_cast<unsigned char*>(out);
  uint32_t accumulator = 0;
  int bits = 0;
  int64_t written = 0;
  for (int64_t i = 0; i < length; ++i) {
    const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
    // Has to precede the lookup, because the table has only 128 entries.
    if (unit >= 128) return 0;
    const int8_t value = table.value[unit];
    if (value == kSkip) continue;
    if (value == kInvalid) return 0;
    // At most 12 bits are pending, so older ones may run off the top. "QQ" gives 16 * 64 + 16 =
    // 1040; 1040 >> 4 writes 65, and the 4 remaining bits are dropped at the end.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      dest[written++] = static_cast<unsigned char>(accumulator >> bits);
    }
  }
  return written;
}

}  // namespace

int64_t Base64EncodedLength(int64_t length, bool unpadded, uint16_t line_length, int separator_length) {
  if (length <= 0) return 0;
  // Adding 2 before dividing by 3 rounds up: 1 byte gives 6 / 3 = 2 characters unpadded and 3 / 3
  // * 4 = 4 padded.
  const int64_t characters = unpadded ? (length * 4 + 2) / 3 : (length + 2) / 3 * 4;
  return characters + (line_length ? characters / line_length * separator_length : 0);
}

int64_t Base64Encode(const void* bytes, int64_t length, char* out, int64_t out_size, bool url_safe,
                     uint16_t line_length) {
  return Encode(static_cast<const unsigned char*>(bytes), length, out, out_size,
                url_safe ? kUrlSafeAlphabet : kStandardAlphabet, !url_safe, line_length);
}

int64_t Base64EncodeW(const void* bytes, int64_t length, char16_t* out, int64_t out_size) {
  return Encode(static_cast<const unsigned char*>(bytes), length, out, out_size, kStandardAlphabet, true, 0);
}

int64_t Base64DecodedLength(int64_t encoded_length) { return encoded_length * 3 / 4; }

int64_t Base64Decode(const char* text, int64_t length, void* out, int64_t out_size, bool url_safe) {
  return Decode(text, length, out, out_size, url_safe);
}

int64_t Base64DecodeW(const char16_t* text, int64_t count, void* out, int64_t out_size, bool url_safe) {
  return Decode(text, count, out, out_size, url_safe);
}

}  // namespace NSquemot
