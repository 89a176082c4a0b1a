/*
 * Escapes and unescapes XML names in UTF-16 text. One pair of character tests decides both ways:
 * the writer escapes a unit they refuse at its place, and the mender decodes an escape only where
 * they accept the result. The mender copies plain runs whole and stops at quotes and, outside
 * them, at underscores. Its quote state, name position and held tail pass from one Mend call to
 * the next, so Finish must follow the last piece to give out the tail and reset the state.
 */
#include "actions/sql_query/xml_name_escapes.h"

#include <cstddef>
#include <cstdint>

namespace vantorel {
namespace {

// "_x" and four digits and "_".
constexpr std::size_t kEscapeLength = 7;

bool InRange(char16_t c, char16_t low, char16_t high) { return c >= low && c <= high; }

int HexValue(char16_t c) {
  if (InRange(c, u'0', u'9')) return c - u'0';
  if (InRange(c, u'a', u'f')) return c - u'a' + 10;
  if (InRange(c, u'A', u'F')) return c - u'A' + 10;
  return -1;
}

// Whether `text` is a beginning of "_xHHHH_" (shorter than the whole).
bool IsEscapePrefix(std::u16string_view text) {
  if (text.empty() || text.size() >= kEscapeLength || text[0] != u'_') return false;
  if (text.size() > 1 && text[1] != u'x') return false;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (HexValue(text[i]) < 0) return false;
  }
  return true;
}

// The code of the escape at the start of `text`, or -1.
int32_t EscapedCode(std::u16string_view text) {
  if (text.size() < kEscapeLength || text[0] != u'_' || text[1] != u'x' || text[6] != u'_') return -1;
  int32_t code = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    // For "_x010D_" the code grows 0, 1, 16, 269, which is 0x010D.
    code = code * 16 + digit;
  }
  return code;
}

void AppendEscape(char16_t c, std::u16string& out) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out += u"_x";
  // Leading zeros are written too, so each escape has the fixed length that EscapedCode expects.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(c >> shift) & 0xF]);
  out.push_back(u'_');
}

}  // namespace

// Surrogates lie outside these ranges, so a character beyond the basic plane is escaped as two
// units, one per half.
bool IsXmlNameStart(char16_t c) {
  return InRange(c, u'A', u'Z') || c == u'_' || InRange(c, u'a', u'z') || InRange(c, 0xC0, 0xD6) ||
         InRange(c, 0xD8, 0xF6) || InRange(c, 0xF8, 0x2FF) || InRange(c, 0x370, 0x37D) || InRange(c, 0x37F, 0x1FFF) ||
         InRange(c, 0x200C, 0x200D) || InRange(c, 0x2070, 0x218F) || InRange(c, 0x2C00, 0x2FEF) ||
         InRange(c, 0x3001, 0xD7FF) || InRange(c, 0xF900, 0xFDCF) || InRange(c, 0xFDF0, 0xFFFD);
}

bool IsXmlNameChar(char16_t c) {
  return IsXmlNameStart(c) || c == u'-' || c == u'.' || InRange(c, u'0', u'9') || c == 0xB7 ||
         InRange(c, 0x300, 0x36F) || InRange(c, 0x203F, 0x2040);
}

void AppendXmlNameEscaped(std::u16string_view name, std::u16string& out) {
  if (name.empty()) {
    AppendEscape(u' ', out);
    return;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // The place matters: "1a" becomes "_x0031_a", while "a1" stays as it is.
    const bool allowed = i == 0 ? IsXmlNameStart(c) : IsXmlNameChar(c);
    // A "_x" of the name itself must not read as an escape.
    if (!allowed || (c == u'_' && i + 1 < name.size() && name[i + 1] == u'x')) {
      AppendEscape(c, out);
    } else {
      out.push_back(c);
    }
  }
}

void XmlNameEscapeMender::Emit(char16_t c, std::u16string& out) {
  out.push_back(c);
  if (in_quotes_) {
    if (c == u'"') in_quotes_ = false;
    return;
  }
  if (c == u'"') {
    in_quotes_ = true;
    // A name after the closing quote must begin with a start character; nothing inside the quotes
    // changes this flag.
    after_name_char_ = false;
    return;
  }
  after_name_char_ = IsXmlNameChar(c);
}

void XmlNameEscapeMender::Mend(std::u16string_view piece, std::u16string& out) {
  std::u16string joined;
  if (!held_.empty()) {
    // After "a_x01" the tail "_x01" is held; a next piece "0D_" completes "_x010D_", which is then
    // decoded as if never cut.
    joined = held_ + std::u16string(piece);
    held_.clear();
    piece = joined;
  }
  out.reserve(out.size() + piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    // Runs without a quote or (outside quotes) an underscore are copied
    // whole; only the last character of a run decides what follows.
    const std::size_t stop = piece.find_first_of(in_quotes_ ? std::u16string_view(u"\"") : u"\"_", i);
    if (stop != i) {
      const std::size_t end = stop == std::u16string_view::npos ? piece.size() : stop;
      out.append(piece.substr(i, end - i));
      if (!in_quotes_) after_name_char_ = IsXmlNameChar(piece[end - 1]);
      i = end;
      continue;
    }
    const char16_t c = piece[i];
    if (c == u'"') {
      Emit(c, out);
      ++i;
      continue;
    }
    const std::u16string_view rest = piece.substr(i);
    if (rest.size() < kEscapeLength && IsEscapePrefix(rest)) {
      held_.assign(rest);
      return;
    }
    const int32_t code = EscapedCode(rest);
    const auto decoded = static_cast<char16_t>(code);
    // A failed parse gives -1, so the sign is tested before the cast value counts.
    if (code >= 0 && (after_name_char_ ? IsXmlNameChar(decoded) : IsXmlNameStart(decoded))) {
      Emit(decoded, out);
      // The decoded character is not scanned again: "_x005F_x0041_" yields "_x0041_", not "A".
      i += kEscapeLength;
    } else {
      // Only the underscore is passed on; the rest of a refused escape is scanned as ordinary
      // text.
      Emit(c, out);
      ++i;
    }
  }
}

void XmlNameEscapeMender::Finish(std::u16string& out) {
  const std::u16string held = std::move(held_);
  held_.clear();
  // A held tail is always shorter than a whole escape, so it goes out literally.
  for (const char16_t c : held) Emit(c, out);
  in_quotes_ = false;
  after_name_char_ = false;
}

}  // namespace vantorel
