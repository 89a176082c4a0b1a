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

}  // namespace vantorel
