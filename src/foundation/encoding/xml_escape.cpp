/*
 * Escapes XML text in narrow and UTF-16 form through shared templates. A table sorts each
 * character into a Form, and a Style settles how carriage returns and controls are written.
 * Measure adds up the replacement lengths, and EscapeTo or EscapeInPlace then writes exactly that
 * many units, so measuring and writing must use the same Style. The string versions first look for
 * a character to replace and leave the object alone when there is none.
 */
#include "foundation/encoding/xml_escape.h"

#include <QString>
#include <array>
#include <cstring>
#include <string_view>

namespace NSquemot {
namespace {

constexpr char kEscapeHexDigits[] = "0123456789ABCDEF";

// How a character of the escape set is written.
enum class Form : uint8_t { Plain, Entity, CarriageReturn, Control };

// Later assignments override earlier ones: the whole control range is marked first, then TAB, LF
// and CR are taken out of it. Index 0 is not touched and keeps the zero value, Plain.
constexpr std::array<Form, 128> MakeForms() {
  std::array<Form, 128> forms{};
  for (int c = 0x01; c < 0x20; ++c) forms[c] = Form::Control;
  forms['\t'] = forms['\n'] = Form::Plain;
  forms['\r'] = Form::CarriageReturn;
  for (char c : {'<', '>', '&', '"', '\''}) forms[static_cast<unsigned char>(c)] = Form::Entity;
  return forms;
}
constexpr std::array<Form, 128> kForms = MakeForms();

std::string_view EntityOf(uint32_t c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    default:
      return "&apos;";
  }
}

// The replacements that differ between the forms.
struct Style {
  std::string_view carriage_return;  // "&#x0D;" or "&#x000D;"
  bool controls_to_question_mark;    // else "&#xHH;"
};
constexpr Style kByteStyle{"&#x0D;", true};
constexpr Style kByteHexStyle{"&#x0D;", false};
constexpr Style kWideStyle{"&#x000D;", true};

template <typename Char>
Form FormOf(Char c) {
  // A plain char may be signed, so byte 0xE9 could be negative and index before the table;
  // unsigned it is 233 and counts as Plain.
  const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
  return unit < 128 ? kForms[unit] : Form::Plain;
}

// Must agree with WriteReplacement for every form and style, because buffers are sized from these
// lengths.
template <typename Char>
int64_t ReplacementLength(Char c, const Style& style) {
  switch (FormOf(c)) {
    case Form::Entity:
      return static_cast<int64_t>(EntityOf(static_cast<uint32_t>(c)).size());
    case Form::CarriageReturn:
      return static_cast<int64_t>(style.carriage_return.size());
    case Form::Control:
      // The 6 is the length of a reference such as "&#x1F;".
      return style.controls_to_question_mark ? 1 : 6;
    case Form::Plain:
      break;
  }
  return 1;
}

// Writes the replacement of `c` at `out` and answers its length.
template <typename Char>
int64_t WriteReplacement(Char c, const Style& style, Char* out) {
  auto copy = [out](std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<Char>(text[i]);
    return static_cast<int64_t>(text.size());
  };
  switch (FormOf(c)) {
    case Form::Entity:
      return copy(EntityOf(static_cast<uint32_t>(c)));
    case Form::CarriageReturn:
      return copy(style.carriage_return);
    case Form::Control:
      if (style.controls_to_question_mark) return copy("?");
      {
        const auto unit = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c));
        // Two digits are enough, since a Control is below 0x20: 0x1F gives "1" and "F".
        const char reference[] = {'&', '#', 'x', kEscapeHexDigits[unit >> 4], kEscapeHexDigits[unit & 15], ';'};
        return copy(std::string_view(reference, sizeof reference));
      }
    case Form::Plain:
      break;
  }
  *out = c;
  return 1;
}

template <typename Char>
int64_t Measure(const Char* in, int64_t count, const Style& style) {
  int64_t total = 0;
  for (int64_t i = 0; i < count; ++i) total += FormOf(in[i]) == Form::Plain ? 1 : ReplacementLength(in[i], style);
  return total;
}

// Copies the stretches between escaped characters in blocks.
template <typename Char>
int64_t EscapeTo(const Char* in, int64_t count, Char* out, const Style& style) {
  if (!out) return Measure(in, count, style);
  int64_t written = 0;
  int64_t stretch = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (FormOf(in[i]) == Form::Plain) continue;
    std::memcpy(out + written, in + stretch, static_cast<size_t>(i - stretch) * sizeof(Char));
    written += i - stretch;
    written += WriteReplacement(in[i], style, out + written);
    stretch = i + 1;
  }
  // The tail after the last replacement, or the whole text if nothing was replaced.
  std::memcpy(out + written, in + stretch, static_cast<size_t>(count - stretch) * sizeof(Char));
  return written + count - stretch;
}

// Whether any character is replaced. A control written "?" keeps the
// length, so an unchanged length does not mean an unchanged text.
template <typename Char>
bool NeedsEscaping(const Char* in, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (FormOf(in[i]) != Form::Plain) return true;
  }
  return false;
}

// Escapes from the back so that nothing is overwritten before it is read.
// Once the write position meets the read position only same-length
// replacements (controls written "?") can remain before it.
template <typename Char>
int64_t EscapeInPlace(Char* text, int64_t count, const Style& style) {
  const int64_t total = Measure(text, count, style);
  int64_t write = total;
  for (int64_t read = count - 1; read >= 0; --read) {
    // The gap between the two positions is the growth still to come from the characters not yet
    // read. With "a<" the total is 5; "<" takes four units, write falls to 1 and meets read, and
    // "a" already stands in its place.
    if (write == read + 1) {
      if (FormOf(text[read]) == Form::Control && style.controls_to_question_mark) text[read] = '?';
      --write;
      continue;
    }
    if (FormOf(text[read]) == Form::Plain) {
      text[--write] = text[read];
    } else {
      // The replacement is built aside because its end, not its start, is fixed by write. Eight
      // units hold the longest one, "&#x000D;".
      Char replacement[8];
      const int64_t n = WriteReplacement(text[read], style, replacement);
      write -= n;
      std::memcpy(text + write, replacement, static_cast<size_t>(n) * sizeof(Char));
    }
  }
  return total;
}

template <typename String>
String& EscapeString(String& text, const Style& style) {
  using Char = typename String::value_type;
  const auto count = static_cast<int64_t>(text.size());
  if (!NeedsEscaping(text.data(), count)) return text;
  const int64_t total = Measure(text.data(), count, style);
  // The result is built apart and swapped in, so the old text stays readable while it is copied.
  String escaped(static_cast<size_t>(total), Char{});
  EscapeTo(text.data(), count, escaped.data(), style);
  text.swap(escaped);
  return text;
}

}  // namespace

std::string& XmlEscape(std::string& text) { return EscapeString(text, kByteStyle); }

// Uses the byte style despite its UTF-16 units, so CR takes six units here and eight in the
// functions with kWideStyle.
std::u16string& XmlEscapeW(std::u16string& text) { return EscapeString(text, kByteStyle); }

QString& XmlEscapeQString(QString& text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
  const int64_t count = text.size();
  if (!NeedsEscaping(units, count)) return text;
  const int64_t total = Measure(units, count, kWideStyle);
  // The units may start uninitialized because EscapeTo fills all of the measured total.
  QString escaped(static_cast<int>(total), Qt::Uninitialized);
  EscapeTo(units, count, reinterpret_cast<char16_t*>(escaped.data()), kWideStyle);
  text.swap(escaped);
  return text;
}

int64_t XmlEscapeTo(const char* bytes, int64_t length, char* out, bool controls_to_question_mark) {
  return EscapeTo(bytes, length, out, controls_to_question_mark ? kByteStyle : kByteHexStyle);
}

int64_t XmlEscapeToW(const char16_t* text, int64_t count, char16_t* out) {
  return EscapeTo(text, count, out, kWideStyle);
}

int64_t XmlEscapeInPlace(char* bytes, int64_t length) { return EscapeInPlace(bytes, length, kByteStyle); }

int64_t XmlEscapeInPlaceW(char16_t* text, int64_t count) { return EscapeInPlace(text, count, kWideStyle); }

// The answer may be the source itself, even with delete_source set, so a caller that keeps both
// pointers must compare them before deleting.
char16_t* XmlEscapeDupW(char16_t* text, bool delete_source) {
  const auto count = static_cast<int64_t>(std::char_traits<char16_t>::length(text));
  const int64_t total = Measure(text, count, kWideStyle);
  if (total == count) return text;
  // One unit more than measured, for the terminator.
  auto* escaped = new char16_t[static_cast<size_t>(total) + 1];
  EscapeTo(text, count, escaped, kWideStyle);
  escaped[total] = 0;
  if (delete_source) delete[] text;
  return escaped;
}

}  // namespace NSquemot
