#pragma once
// XML character escaping. "<", ">", "&", the double quote and the apostrophe
// become entities; CR becomes a hexadecimal character reference; the other
// C0 controls except NUL, TAB and LF become "?" (or, in XmlEscapeTo without
// the controls flag, a two-digit character reference). Everything else,
// bytes 0x80 to 0xFF included, stays as it is.
#include <cstdint>
#include <string>

class QString;

namespace NSquemot {

// In place on string objects; CR becomes "&#x0D;" ("&#x000D;" for QString).
std::string& XmlEscape(std::string& text);
std::u16string& XmlEscapeW(std::u16string& text);
QString& XmlEscapeQString(QString& text);

// Escapes `length` bytes into `out`, or only measures when `out` is null.
// With `controls_to_question_mark` unset, controls become "&#x" + two upper-case
// hex digits + ";". Answers the output length.
int64_t XmlEscapeTo(const char* bytes, int64_t length, char* out, bool controls_to_question_mark);
// UTF-16 form; CR becomes "&#x000D;". Answers the output unit count.
int64_t XmlEscapeToW(const char16_t* text, int64_t count, char16_t* out);

// Escape within the caller's buffer, which must have room for the escaped
// text (measure with XmlEscapeTo / XmlEscapeToW first). Answer the new length.
int64_t XmlEscapeInPlace(char* bytes, int64_t length);
int64_t XmlEscapeInPlaceW(char16_t* text, int64_t count);

// Escapes a zero-terminated text allocated with new[]. When the escaped
// length equals the source length the source itself comes back unchanged;
// otherwise a new zero-terminated array (new[], owned by the caller), and
// the source is deleted when `delete_source` is set.
char16_t* XmlEscapeDupW(char16_t* text, bool delete_source);

}  // namespace NSquemot
