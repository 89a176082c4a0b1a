/*
 * Escapes values for XML and appends them to a reply as UTF-8. A UTF-16 value is measured first,
 * written into a block of just that size plus a terminator, and the block is handed over to the
 * reply, so EscapedSize and WriteEscaped must treat each unit alike: a size too small would let
 * the write run past the block. A UTF-8 value takes the same two steps through XmlEscapeTo, except
 * that plain text skips the block. A QString is converted to UTF-8 and takes that path.
 */
#include "actions/reply_text.h"

#include <QByteArray>
#include <algorithm>
#include <memory>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// What an ASCII unit becomes in a reply: empty where it stays itself.
constexpr std::string_view AsciiReplacement(char16_t unit) {
  // A carriage return is written as a reference because an XML parser turns a bare one into a line
  // feed. Tab and line feed need their own case, or the default would turn them into "?".
  switch (unit) {
    case u'<':
      return "&lt;";
    case u'>':
      return "&gt;";
    case u'&':
      return "&amp;";
    case u'"':
      return "&quot;";
    case u'\'':
      return "&apos;";
    case u'\r':
      return "&#x0D;";
    case u'\t':
    case u'\n':
      return {};
    default:
      return unit < 0x20 ? "?" : std::string_view();
  }
}

// The replacement of each ASCII unit, looked up once per character.
struct AsciiReplacements {
  constexpr AsciiReplacements() {
    // The table is built at compile time, and its views point at string literals, so they stay
    // valid for the whole run.
    for (char16_t unit = 0; unit < 0x80; ++unit) texts[unit] = AsciiReplacement(unit);
  }
  std::string_view texts[0x80];
};
constexpr AsciiReplacements kAsciiReplacements;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t EscapedSize(std::u16string_view text) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      const std::string_view replacement = kAsciiReplacements.texts[unit];
      size += replacement.empty() ? 1 : replacement.size();
    } else if (unit < 0x800) {
      size += 2;
    } else if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      size += 4;
      ++i;
    } else {
      // U+FFFE and U+FFFF shrink to a one-byte "?"; the rest here take three bytes, as U+FFFD
      // itself does, so a lone surrogate needs no case of its own.
      size += unit >= 0xFFFE ? 1 : 3;  // a lone surrogate is U+FFFD
    }
  }
  return size;
}

char* WriteEscaped(char* out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      const std::string_view replacement = kAsciiReplacements.texts[unit];
      if (replacement.empty()) {
        *out++ = static_cast<char>(unit);
      } else {
        out = std::copy(replacement.begin(), replacement.end(), out);
      }
      continue;
    }
    char32_t code_point = unit;
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xFFFE) {
      *out++ = '?';
      continue;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code_point = NSquemot::kReplacementCharacter;
    }
    out += NSquemot::EncodeUtf8(code_point, out);
  }
  return out;
}

void AppendEscaped(NSquemot::Buffer& reply, std::string_view text) {
  if (text.empty()) return;
  const auto length = static_cast<int64_t>(text.size());
  // Control characters become "?": a character reference to one would not
  // be well-formed XML.
  const int64_t escaped = NSquemot::XmlEscapeTo(text.data(), length, nullptr, true);
  if (escaped == length) {
    // Nothing to escape: control characters stay one byte as "?", so an
    // equal length still needs the escaping pass when one is present.
    bool plain = true;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
        plain = false;
        break;
      }
    }
    if (plain) {
      reply.AppendCopy(text.data(), length);
      return;
    }
  }
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(escaped) + 1]);
  const int64_t written = NSquemot::XmlEscapeTo(text.data(), length, block.get(), true);
  block[static_cast<std::size_t>(written)] = '\0';
  reply.AppendOwned(std::move(block), -1);
}

void AppendEscaped(NSquemot::Buffer& reply, std::u16string_view text) {
  if (text.empty()) return;
  const std::size_t size = EscapedSize(text);
  std::unique_ptr<char[]> block(new char[size + 1]);
  char* end = WriteEscaped(block.get(), text);
  *end = '\0';
  // The size counts the terminator, while `end` points at it, just past the text.
  reply.AppendOwned(std::move(block), static_cast<int64_t>(size + 1), end);
}

void AppendEscaped(NSquemot::Buffer& reply, const QString& text) {
  if (text.isEmpty()) return;
  const QByteArray utf8 = text.toUtf8();
  AppendEscaped(reply, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace vantorel
