/*
 * Builds XML text as UTF-8 in one growing heap block and hands that block to the reply without
 * copying it. Text and element names come in as UTF-16; what XML does not allow is replaced, not
 * refused, so writing goes on whatever the input holds. The writers reserve room before they store
 * through the end pointer, and growing moves the block, so no pointer into it may be kept across a
 * write.
 */
#include "statistics/report/report_text.h"

#include <algorithm>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// A character XML 1.0 allows in text: TAB, LF, CR, and from the blank up,
// leaving out the surrogates (never a whole code point) and U+FFFE, U+FFFF.
bool IsXmlCharacter(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return (c < 0xD800 || c > 0xDFFF) && c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The first character of a name of XML 1.0 (fifth edition), less the colon,
// which a namespace-aware reader takes for a prefix.
bool IsNameStart(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCharacter(char32_t c) {
  if (IsNameStart(c)) return true;
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

}  // namespace

// At least 64 bytes even when 0 is asked for, so that doubling the room always gets somewhere.
ReportText::ReportText(std::size_t initial_room)
    : block_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(initial_room, 64))) {
  end_ = block_.get();
  room_end_ = end_ + std::max<std::size_t>(initial_room, 64);
}

void ReportText::Grow(std::size_t more) {
  const std::size_t used = size();
  // Doubles, or takes what is needed if that is more: with 60 of 64 bytes used, 10 more give 128,
  // but 200 more give 260.
  const std::size_t room = std::max(static_cast<std::size_t>(room_end_ - block_.get()) * 2, used + more);
  auto larger = std::make_unique_for_overwrite<char[]>(room);
  std::memcpy(larger.get(), block_.get(), used);
  block_ = std::move(larger);
  end_ = block_.get() + used;
  room_end_ = block_.get() + room;
}

void ReportText::PutCodePoint(char32_t code_point) {
  // A code point takes at most four bytes in UTF-8.
  Reserve(4);
  end_ += NSquemot::EncodeUtf8(code_point, end_);
}

void ReportText::PutEscaped(std::u16string_view text) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    const char16_t unit = *p;
    // Plain ASCII is handled unit by unit further down. The rest goes through DecodeUtf16, which
    // moves p itself, over both halves of a surrogate pair, so this branch must not advance it
    // again.
    if (unit >= 0x80 || unit < 0x20) {
      const char32_t c = NSquemot::DecodeUtf16(p, end);
      if (c == 0x09) {
        // Written as references because an XML reader turns a literal tab or line break in an
        // attribute value into a blank.
        Put("&#x09;");
      } else if (c == 0x0A) {
        Put("&#x0A;");
      } else if (c == 0x0D) {
        Put("&#x0D;");
      } else {
        PutCodePoint(IsXmlCharacter(c) ? c : U'?');
      }
      continue;
    }
    ++p;
    switch (unit) {
      case u'<':
        Put("&lt;");
        break;
      case u'>':
        Put("&gt;");
        break;
      case u'&':
        Put("&amp;");
        break;
      case u'"':
        Put("&quot;");
        break;
      case u'\'':
        Put("&apos;");
        break;
      default:
        Reserve(1);
        *end_++ = static_cast<char>(unit);
    }
  }
}

void ReportText::PutElementName(std::u16string_view name) {
  if (name.empty()) {
    // An element name cannot be empty in XML.
    Put("_");
    return;
  }
  const char16_t* p = name.data();
  const char16_t* const end = p + name.size();
  bool first = true;
  while (p < end) {
    const char16_t* const start = p;
    const char32_t c = NSquemot::DecodeUtf16(p, end);
    // A lone surrogate decodes as U+FFFD, which a name could hold: it is
    // still not a character of the name.
    const bool lone_surrogate = c == NSquemot::kReplacementCharacter && *start != 0xFFFD;
    // The first character follows stricter rules: "1st" becomes "_st", while the digit in "s1"
    // stays. A colon becomes "_" as well.
    const bool allowed = !lone_surrogate && (first ? IsNameStart(c) : IsNameCharacter(c));
    first = false;
    if (!allowed) {
      Reserve(1);
      *end_++ = '_';
    } else if (c < 0x80) {
      Reserve(1);
      *end_++ = static_cast<char>(c);
    } else {
      PutCodePoint(c);
    }
  }
}

void ReportText::MoveInto(NSquemot::Buffer& reply) {
  // Room and end are taken before the block is given away; moving the owner does not move the
  // memory, so the end pointer stays good for the reply.
  const std::size_t room = static_cast<std::size_t>(room_end_ - block_.get());
  char* const text_end = end_;
  reply.AppendOwned(std::move(block_), static_cast<int64_t>(room), text_end);
  // A fresh small block keeps this object usable, empty, after the hand-over.
  block_ = std::make_unique_for_overwrite<char[]>(64);
  end_ = block_.get();
  room_end_ = end_ + 64;
}

}  // namespace vantorel
