#pragma once
// Timestamp parameters in local time: the main connection carries the
// process's time zone, so a time the server writes as local time reads back
// as the same instant.
#include <sql.h>

#include <chrono>
#include <cstdint>

namespace NSquemot {
struct DateTimeFields;
}  // namespace NSquemot

namespace vantorel {

// A timestamp parameter with milliseconds: its column size and digits.
inline constexpr uint32_t kTimestampParameterSize = 23;
inline constexpr int16_t kTimestampParameterDigits = 3;

// The broken-down time as the driver's timestamp, field for field.
SQL_TIMESTAMP_STRUCT SqlTimestampOf(const NSquemot::DateTimeFields& fields);

// The local time of `seconds` since the epoch, whole seconds, with
// `fraction` nanoseconds; all fields zero when the time has no local form.
SQL_TIMESTAMP_STRUCT LocalTimestampOf(int64_t seconds, uint32_t fraction = 0);
// The seconds since the epoch of a local timestamp read back (the fraction
// dropped; the zone decides about summer time), or -1 when it names no time.
int64_t SecondsOfLocalTimestamp(const SQL_TIMESTAMP_STRUCT& stamp);

// The universal time of `time` with its milliseconds, for the columns that
// keep universal time.
SQL_TIMESTAMP_STRUCT UtcTimestampOf(std::chrono::system_clock::time_point time);

}  // namespace vantorel
