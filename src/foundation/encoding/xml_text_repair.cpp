#include "foundation/encoding/xml_text_repair.h"

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// The length of the sound sequence at `p` that XML takes as a character, or
// 0 when the byte at `p` starts none.
std::size_t SafeSequenceLength(const char* p, const char* end) {
  const auto first = static_cast<unsigned char>(*p);
  if (first != 0 && first < 0x80) return 1;
  if (first == 0) return 0;
  const char* next = p;
  const char32_t cp = DecodeUtf8(next, end);
  const auto length = static_cast<std::size_t>(next - p);
  // A malformed sequence advances by one byte and yields the replacement
  // character; a real U+FFFD takes three bytes.
  if (cp == kReplacementCharacter && length == 1) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return length;
}

}  // namespace

bool IsXmlSafeText(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const std::size_t length = SafeSequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string RepairXmlText(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const std::size_t length = SafeSequenceLength(p, end);
    if (length == 0) {
      // A non-character is three bytes and one "?"; a bad byte is one.
      const char* next = p;
      const char32_t cp = *p == 0 ? 0 : DecodeUtf8(next, end);
      repaired.push_back('?');
      p += cp == 0xFFFE || cp == 0xFFFF ? next - p : 1;
    } else {
      repaired.append(p, length);
      p += length;
    }
  }
  return repaired;
}

}  // namespace NSquemot
