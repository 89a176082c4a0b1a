#pragma once
// Quoted-printable decoding in place.
#include <cstdint>

namespace NSquemot {

// Decodes "=XX" escapes and soft line breaks ("=" before CR LF, LF CR, or a
// single CR or LF). Length -1: up to the terminator, which moves along. On
// an invalid escape: lenient keeps the "=" and goes on; otherwise answers
// null. `out_length` (may be null) receives the length reached either way.
char* QuotedPrintableDecode(char* bytes, int64_t length, int64_t* out_length, bool lenient);

// The same, strict, on a zero-terminated UTF-16 text; each escape gives one
// unit with the byte's value.
char16_t* QuotedPrintableDecodeW(char16_t* text);

}  // namespace NSquemot
