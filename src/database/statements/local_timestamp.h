#pragma once
// Timestamp parameters in local time: the main connection carries the
// process's time zone, so a time the server writes as local time reads back
// as the same instant.
#include <sql.h>

#include <cstdint>

namespace vantorel {

// The local time of `seconds` since the epoch, whole seconds, with
// `fraction` nanoseconds; all fields zero when the time has no local form.
SQL_TIMESTAMP_STRUCT LocalTimestampOf(int64_t seconds, uint32_t fraction = 0);
// The seconds since the epoch of a local timestamp read back (the fraction
// dropped; the zone decides about summer time), or -1 when it names no time.
int64_t SecondsOfLocalTimestamp(const SQL_TIMESTAMP_STRUCT& stamp);

}  // namespace vantorel
