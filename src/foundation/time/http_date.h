#pragma once
// Dates of HTTP and mail headers.
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace NSquemot {

// Reads an HTTP or mail date in one of these layouts (white space matches
// any run, also none):
//   "Sun, 06 Nov 1994 08:49:37 +0100"  (weekday with or without a comma)
//   "06 Nov 1994 08:49:37 +0100"
//   "06-Nov-1994 08:49:37 +0100"       (IMAP internal date)
//   "Sun, 06 Nov 1994 08:49:37 GMT"    (any first word, zone optional)
//   "Sun 06-Nov-1994 08:49:37", "Sunday, 06-Nov-94 08:49:37 GMT"
//   "Sun Nov  6 08:49:37 1994"         (asctime)
// A numeric zone is applied so that the fields become UTC. The fields are
// then converted as UTC when `utc` is set, else as local time; `out` (may be
// null) receives them normalised. Two-digit years 00-49 are 2000-2049, other
// years below 1900 count from 1900. Answers the seconds, or 0 when no
// layout fits.
int64_t ParseHttpDate(const char* text, std::tm* out, bool utc);

// "Thu, 01 Jan 1970 00:00:00 GMT" of the UTC time; answers the length, or 0
// when `size` is too small for the text and its terminator.
[[nodiscard]] int FormatHttpDate(int64_t seconds, char* buffer, std::size_t size);
// "Thu, 01 Jan 1970 01:00:00 +0100" of the local time; answers as above.
[[nodiscard]] int FormatMailDate(int64_t seconds, char* buffer, std::size_t size);

}  // namespace NSquemot
