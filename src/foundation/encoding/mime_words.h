#pragma once
// RFC 2047 encoded words in mail headers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NSquemot {

// Decodes every encoded word ("=?charset?B|Q?text?=") into UTF-8 and
// answers the new text; white space between two decoded words is dropped.
// The decoded text may be longer than the encoded one, so it is built in a
// new string. A charset the table does not know is read as the ANSI code
// page. A broken word (missing "?" or "?=", empty or malformed payload)
// answers nullopt; a word with another encoding letter stays as it is.
std::optional<std::string> DecodeMimeWords(std::string_view text);

// Copies a pure-ASCII text that holds none of `specials` (may be null)
// unchanged; otherwise writes "=?UTF-8?B?", the standard Base64 of the bytes
// and "?=". `out` null only measures; length -1 up to the terminator.
// Answers the output length.
int64_t EncodeMimeWord(const char* bytes, int64_t length, char* out, const char* specials);

}  // namespace NSquemot
