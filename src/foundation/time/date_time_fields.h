#pragma once
// The calendar record bound to database timestamp columns and written into
// XML, and its conversions. Local time is the process's time zone, read once
// by tzset() at start.
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace NSquemot {

// Same layout as the database timestamp structure.
struct DateTimeFields {
  int16_t year;
  uint16_t month;     // 1 to 12
  uint16_t day;       // 1 to 31
  uint16_t hour;      // 0 to 23
  uint16_t minute;    // 0 to 59
  uint16_t second;    // 0 to 59
  uint32_t fraction;  // nanoseconds
};
static_assert(sizeof(DateTimeFields) == 16);

inline constexpr uint32_t kNanosecondsPerMillisecond = 1000000;

// Reads "year-month-dayThour:minute:second.fraction", stopping at the first
// mismatch; the fraction's digits are nanoseconds (".5" is 500 ms, digits
// past the ninth are dropped) and anything after it is ignored. True when
// at least year, month and day were read.
[[nodiscard]] bool ParseIsoTimestamp(const char* text, DateTimeFields& out);
[[nodiscard]] bool ParseIsoTimestampW(const char16_t* text, DateTimeFields& out);

// The local time of an instant, fraction 0.
DateTimeFields& TimeToDateTimeFields(int64_t seconds, DateTimeFields& out);
// The universal time of an instant, fraction 0.
DateTimeFields& TimeToUtcDateTimeFields(int64_t seconds, DateTimeFields& out);
// The instant of fields read as local time, daylight saving decided by the
// runtime library.
int64_t DateTimeFieldsToTime(const DateTimeFields& fields);
// The same instant in local time; the fraction keeps whole milliseconds.
DateTimeFields& UtcToLocalDateTimeFields(const DateTimeFields& utc, DateTimeFields& out);

// The XML text forms: "2024-02-29T13:45:07.250", "2024-02-29" and
// "2024-02-29T13:45:07". Answer the length written, or 0 when `size` is too
// small for the text and its terminator.
[[nodiscard]] int FormatXmlDateTime(const DateTimeFields& fields, char* buffer, std::size_t size);
[[nodiscard]] int FormatXmlDate(const DateTimeFields& fields, char* buffer, std::size_t size);
[[nodiscard]] int FormatXmlDateTimeSeconds(const DateTimeFields& fields, char* buffer, std::size_t size);

}  // namespace NSquemot
