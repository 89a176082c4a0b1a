#pragma once
// The local calendar the job plans step in: a time is broken into the
// server's local fields, changed, and converted back with the zone deciding
// about summer time (so a local time inside the spring-forward gap is taken
// where the conversion moves it). Date texts are read without the locale.
#include <array>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace vantorel {

// The fields a date-time text gave, in the order of "%d-%d-%d %d:%d:%d":
// year, month, day, hour, minute, second; `count` of them were read.
struct ScannedFields {
  std::array<int, 6> values{};
  int count = 0;
};

// Reads up to `fields` numbers from the start of `text` as the C scanner
// reads "%d-%d-%d %d:%d:%d" (fields 6) or "%d:%d:%d" (fields 3, separators
// ':'): each number after optional white space and sign, each separator
// exactly, a space in the pattern matching any white space or none. Stops
// at the first mismatch or at a number outside `int`.
ScannedFields ScanDateTime(std::string_view text);
ScannedFields ScanTimeOfDay(std::string_view text);

// The local fields of `time`; false when the platform cannot break it down.
[[nodiscard]] bool BreakLocalTime(int64_t time, std::tm& local);
// The time of the local fields (normalised, summer time decided by the zone);
// -1 when they cannot be converted.
int64_t MakeLocalTime(std::tm local);

// Whether year (1970-9999), month, day of that month and the time fields
// that were given lie in their ranges.
bool IsPossibleDateTime(const ScannedFields& fields);
// The time of a date-time text's fields; -1 when they are not a possible
// date and time or cannot be converted.
int64_t LocalTimeOfFields(const ScannedFields& fields);
// Whether hour 0-23, minute and second 0-59, as far as given.
bool IsPossibleTimeOfDay(const ScannedFields& fields);

}  // namespace vantorel
