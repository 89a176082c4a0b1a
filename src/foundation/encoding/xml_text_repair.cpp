#include "foundation/encoding/xml_text_repair.h"

#include <algorithm>

#include "foundation/text/utf.h"

namespace NSquemot {

std::size_t Utf8XmlSequence(std::string_view bytes, bool& xml_char) {
  const auto first = static_cast<unsigned char>(bytes.front());
  if (first < 0x80) {
    xml_char = first != 0;
    return 1;
  }
  const char* next = bytes.data();
  const char32_t code = DecodeUtf8(next, bytes.data() + bytes.size());
  const auto length = static_cast<std::size_t>(next - bytes.data());
  // A malformed sequence decodes as the replacement character over one
  // byte; a real U+FFFD takes three.
  if (code == kReplacementCharacter && length == 1) return 0;
  xml_char = code != 0xFFFE && code != 0xFFFF;
  return length;
}

bool IsXmlSafeText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    bool xml_char = false;
    const std::size_t length = Utf8XmlSequence(text.substr(at), xml_char);
    if (length == 0 || !xml_char) return false;
    at += length;
  }
  return true;
}

std::string RepairXmlText(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool xml_char = false;
    const std::size_t length = Utf8XmlSequence(text.substr(at), xml_char);
    // A bad byte is one "?", a NUL or a non-character one "?" for its bytes.
    if (length == 0 || !xml_char) {
      repaired.push_back('?');
      at += std::max<std::size_t>(length, 1);
    } else {
      repaired.append(text.substr(at, length));
      at += length;
    }
  }
  return repaired;
}

}  // namespace NSquemot
