#pragma once
// Trimming and white-space routines. All work in place on the caller's
// storage and return the same text. A null set means ASCII white space,
// except for TrimRightWCStr where it means Unicode white space.
#include <string>

namespace NSquemot {

std::string& Trim(std::string& text);
std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);
std::u16string& TrimLeftW(std::u16string& text);
std::u16string& TrimRightW(std::u16string& text);

// Remove leading and/or trailing bytes that occur in the zero-terminated set.
// TrimLeftCStr moves the rest of the text, with its terminator, to the front.
char* TrimCStr(char* text, const char* set = nullptr);
char* TrimLeftCStr(char* text, const char* set = nullptr);
char* TrimRightCStr(char* text, const char* set = nullptr);
char16_t* TrimRightWCStr(char16_t* text, const char16_t* set = nullptr);
// Removes Unicode white space (QChar::isSpace, by UTF-16 unit) at both ends
// of a zero-terminated text in place.
char16_t* TrimWCStr(char16_t* text);

// Removes trailing U+0020 but never the first unit: "   " becomes " ".
char16_t* TrimTrailingBlanksW(char16_t* text);

// Replaces every run of ASCII white space, also at either end, by one space.
std::u16string& CollapseWhitespaceW(std::u16string& text);

// Deletes every ASCII white-space byte wherever it stands.
std::string& RemoveWhitespace(std::string& text);

// Cuts the text at its first "#".
std::string& StripComment(std::string& text);

// The first byte of [first, last) that is not ASCII white space; null when
// there is none.
const char* SkipWhitespace(const char* first, const char* last);

}  // namespace NSquemot
