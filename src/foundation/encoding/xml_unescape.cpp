/*
 * Resolves XML references in place for bytes, UTF-16 arrays and QString. Unescape jumps from one
 * "&" to the next, moves the text between them down in blocks, and has ReferenceValue judge each
 * name. What does not resolve stays as it stands. The result never outgrows the input, since each
 * reference is longer than the character it gives, so no second buffer is needed.
 */
#include "foundation/encoding/xml_unescape.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

constexpr int64_t kMinimumName = 2;
// Counts the "#" and "x" too, so "&#xFFFFF;" is the longest hexadecimal form resolved;
// "&#x10FFFF;" has a name of 8 and stays as text.
constexpr int64_t kMaximumName = 7;
// Because zero means failure, "&#0;" is left as it stands too.
constexpr char32_t kNotACharacter = 0;

template <typename Char>
bool NameIs(const Char* name, int64_t length, const char* expected) {
  for (int64_t i = 0; i < length; ++i) {
    const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(name[i]));
    // The test for the end of expected comes first, so a longer name stops there and does not read
    // beyond it.
    if (expected[i] == 0 || unit != static_cast<unsigned char>(expected[i])) return false;
  }
  return expected[length] == 0;
}

// Value of the reference name between "&" and ";", or kNotACharacter.
template <typename Char>
char32_t ReferenceValue(const Char* name, int64_t length) {
  if (NameIs(name, length, "lt")) return '<';
  if (NameIs(name, length, "gt")) return '>';
  if (NameIs(name, length, "amp")) return '&';
  if (NameIs(name, length, "quot")) return '"';
  if (NameIs(name, length, "apos")) return '\'';
  if (name[0] != '#') return kNotACharacter;
  // Reading name[1] relies on the caller's check against kMinimumName. Only a small "x" marks
  // hexadecimal.
  const bool hex = name[1] == 'x';
  int64_t i = hex ? 2 : 1;
  // "&#x;" has no digits and is no reference.
  if (i == length) return kNotACharacter;
  char32_t value = 0;
  for (; i < length; ++i) {
    const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(name[i]));
    uint32_t digit;
    if (unit >= '0' && unit <= '9') {
      digit = unit - '0';
    } else if (hex && unit >= 'a' && unit <= 'f') {
      digit = unit - 'a' + 10;
    } else if (hex && unit >= 'A' && unit <= 'F') {
      digit = unit - 'A' + 10;
    } else {
      return kNotACharacter;
    }
    // The name limit leaves at most six decimal or five hexadecimal digits, so value cannot
    // overflow; a larger kMaximumName would need this looked at again.
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kNotACharacter;
  return value;
}

// Writes one resolved character at `out`; answers the units written.
int64_t WriteCharacter(char32_t value, char* out) {
  // Up to 0xFF the value itself becomes the byte, so "&#233;" gives the single byte E9; from 0x100
  // on it is written as UTF-8.
  if (value <= 0xFF) {
    *out = static_cast<char>(value);
    return 1;
  }
  return EncodeUtf8(value, out);
}

int64_t WriteCharacter(char32_t value, char16_t* out) {
  if (value <= 0xFFFF) {
    *out = static_cast<char16_t>(value);
    return 1;
  }
  out[0] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
  return 2;
}

// The index of the first "&" at or after `from`, or `count`.
template <typename Char>
int64_t NextAmpersand(const Char* text, int64_t from, int64_t count) {
  if constexpr (sizeof(Char) == 1) {
    const void* found = std::memchr(text + from, '&', static_cast<std::size_t>(count - from));
    return found == nullptr ? count : static_cast<const Char*>(found) - text;
  } else {
    return std::find(text + from, text + count, Char('&')) - text;
  }
}

// Text without references, by far the common case, is only scanned; the
// runs between references move in one piece.
template <typename Char>
int64_t Unescape(Char* text, int64_t count) {
  int64_t read = NextAmpersand(text, 0, count);
  // Nothing before the first "&" has to move, so both positions start there.
  int64_t write = read;
  while (read < count) {
    if (text[read] != '&') {
      const int64_t next = NextAmpersand(text, read, count);
      // The ranges may overlap, which memmove allows; while nothing has shrunk yet, the run is
      // already in place.
      if (write != read) std::memmove(text + write, text + read, static_cast<std::size_t>(next - read) * sizeof(Char));
      write += next - read;
      read = next;
      continue;
    }
    // Only a ";" within reach can close a name of at most 7 characters.
    int64_t semicolon = read + 1;
    // The furthest ";" looked at is at read + 8, which makes a name of 7.
    const int64_t reach = std::min(count, read + 2 + kMaximumName);
    while (semicolon < reach && text[semicolon] != ';') ++semicolon;
    const int64_t name_length = semicolon - read - 1;
    if (semicolon < reach && name_length >= kMinimumName) {
      const char32_t value = ReferenceValue(text + read + 1, name_length);
      if (value != kNotACharacter) {
        // Resolved text lies behind read and is not looked at again: "&amp;lt;" becomes "&lt;",
        // not "<".
        write += WriteCharacter(value, text + write);
        read = semicolon + 1;
        continue;
      }
    }
    // Only the "&" is kept and passed, so a reference right behind it still counts: "&&lt;"
    // becomes "&<".
    text[write++] = text[read++];
  }
  return write;
}

}  // namespace

int64_t XmlUnescapeInPlace(char* bytes, int64_t length) {
  const bool terminated = length == -1;
  if (terminated) length = static_cast<int64_t>(std::strlen(bytes));
  const int64_t result = Unescape(bytes, length);
  if (terminated) bytes[result] = 0;
  return result;
}

int64_t XmlUnescapeInPlaceW(char16_t* text, int64_t count) {
  const bool terminated = count == -1;
  if (terminated) count = static_cast<int64_t>(std::char_traits<char16_t>::length(text));
  const int64_t result = Unescape(text, count);
  // The result is no longer than the source, so the terminator fits in the same array.
  if (terminated) text[result] = 0;
  return result;
}

QString& XmlUnescapeQString(QString& text) {
  if (text.isEmpty()) return text;
  // The non-const data() detaches the string first, so copies sharing its buffer keep their text.
  const int64_t result = Unescape(reinterpret_cast<char16_t*>(text.data()), text.size());
  text.truncate(static_cast<int>(result));
  return text;
}

}  // namespace NSquemot
