#pragma once
// Scanners over raw MIME and HTTP header blocks held in [begin, end).
namespace NSquemot {

// The blank line that ends a header block: CR LF CR LF, LF CR LF CR, LF LF
// or CR CR. Answers its first byte (`return_start`) or the byte after it;
// null when there is none, or when the range starts with a double quote.
const char* FindHeaderEnd(const char* begin, const char* end, bool return_start);

// The end of one logical header line: the first pair of line-break bytes
// not followed by a space or TAB. A line that continues on the next
// physical line sets `folded` (may be null). Answers the pair's first byte
// (`return_start`) or the byte after the pair; `end` when there is none.
const char* FindHeaderLineEnd(const char* begin, const char* end, bool return_start, bool* folded);

// The first byte of the line break that ends a logical header line, or `end`.
const char* FindLogicalLineEnd(const char* begin, const char* end);

}  // namespace NSquemot
