#pragma once
// SMS times are FILETIME values in UTC: 100-nanosecond ticks since
// 1601-01-01. The tables keep them as ODBC timestamps with milliseconds;
// finer parts are dropped, and a zero time is NULL.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace vantorel {

using SmsFileTime = int64_t;

// The current time.
SmsFileTime SmsNow();
// The timestamp of `time` (UTC fields, fraction = milliseconds × 1 000 000).
SQL_TIMESTAMP_STRUCT SmsTimestampOf(SmsFileTime time);
// The time of a stored timestamp (its fraction cut to milliseconds).
SmsFileTime SmsFileTimeOf(const SQL_TIMESTAMP_STRUCT& stamp);

}  // namespace vantorel
