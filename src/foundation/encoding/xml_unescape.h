#pragma once
// Resolves the five named XML entities and numeric character references in
// place. The text between "&" and ";" must be 2 to 7 characters long; an
// unknown name, an unreadable number, the value 0 or a value that is not a
// character leaves the reference as it stands. Entity names are
// case-sensitive and hexadecimal references take a lower-case "x".
#include <cstdint>

class QString;

namespace NSquemot {

// A numeric reference up to 0xFF gives that byte; a larger one gives the
// character's UTF-8 bytes. Length -1: up to the terminator, which moves
// along. Answers the new length (terminator not counted).
int64_t XmlUnescapeInPlace(char* bytes, int64_t length);

// A numeric reference up to 0xFFFF gives that unit; a larger one gives a
// surrogate pair. Answers the new count.
int64_t XmlUnescapeInPlaceW(char16_t* text, int64_t count);
QString& XmlUnescapeQString(QString& text);

}  // namespace NSquemot
