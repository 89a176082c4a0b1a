#pragma once
// Bytes that arrive as text but are to be written as XML character data. The
// escapers turn markup and control bytes into entities or "?", but leave NUL,
// malformed UTF-8 and the non-characters U+FFFE and U+FFFF as they are, and
// any of those makes the document unreadable for an XML parser.
#include <cstddef>
#include <string>
#include <string_view>

namespace NSquemot {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, 0
// when none starts there; `xml_char` tells whether XML may hold its
// character (all but NUL, U+FFFE and U+FFFF).
std::size_t Utf8XmlSequence(std::string_view bytes, bool& xml_char);

// Whether `text` holds none of NUL, a malformed UTF-8 sequence (overlong,
// surrogate, beyond U+10FFFF, truncated), U+FFFE or U+FFFF.
bool IsXmlSafeText(std::string_view text);

// A copy of `text` in which each of those is "?": one per byte of a
// malformed sequence, one per NUL and per non-character.
std::string RepairXmlText(std::string_view text);

}  // namespace NSquemot
