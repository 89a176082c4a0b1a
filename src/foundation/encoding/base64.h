#pragma once
// Base64 in the standard alphabet (with "=" padding) and the URL-safe
// alphabet (without padding). Lengths of -1 mean "up to the terminating
// zero". Encoders given a null output only measure.
#include <cstdint>

namespace NSquemot {

// Separator written after every full line when a line length is given.
inline constexpr char kBase64LineSeparator[] = "\n";

// Length of the encoding of `length` bytes: 4 * ceil(n / 3) padded,
// ceil(4n / 3) unpadded, plus `separator_length` for every full line.
int64_t Base64EncodedLength(int64_t length, bool unpadded, uint16_t line_length, int separator_length);

// Writes the encoding (no terminator) and answers its length; 0 for empty
// input or when `out_size` (-1 = unchecked) is smaller than the length.
// The URL-safe alphabet is written without padding.
int64_t Base64Encode(const void* bytes, int64_t length, char* out, int64_t out_size, bool url_safe,
                     uint16_t line_length);
// Standard alphabet, padded, no line breaks, as UTF-16 units.
int64_t Base64EncodeW(const void* bytes, int64_t length, char16_t* out, int64_t out_size);

// Upper bound of the decoded size of `encoded_length` characters.
int64_t Base64DecodedLength(int64_t encoded_length);

// Decodes into `out` and answers the byte count. White space and "=" are
// skipped wherever they stand; any other character outside the chosen
// alphabet, empty input, or an `out_size` below length * 3 / 4 answer 0.
int64_t Base64Decode(const char* text, int64_t length, void* out, int64_t out_size, bool url_safe);
int64_t Base64DecodeW(const char16_t* text, int64_t count, void* out, int64_t out_size, bool url_safe);

}  // namespace NSquemot
