/*
 * Converts between the driver's timestamp struct and broken-down fields, epoch seconds or a
 * system_clock time. The local conversions depend on the process's time zone, while UtcTimestampOf
 * does not. A stamp carries no mark of its zone, so the caller must keep local and universal ones
 * apart.
 */
#include "database/statements/local_timestamp.h"

#include <chrono>
#include <ctime>

#include "foundation/time/date_time_fields.h"

namespace vantorel {

SQL_TIMESTAMP_STRUCT SqlTimestampOf(const NSquemot::DateTimeFields& fields) {
  return {fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second, fields.fraction};
}

SQL_TIMESTAMP_STRUCT LocalTimestampOf(int64_t seconds, uint32_t fraction) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  SQL_TIMESTAMP_STRUCT stamp{};
  if (localtime_r(&time, &local) == nullptr) return stamp;
  // The C library counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024
  // and 1.
  stamp.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
  stamp.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
  stamp.day = static_cast<SQLUSMALLINT>(local.tm_mday);
  stamp.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
  stamp.minute = static_cast<SQLUSMALLINT>(local.tm_min);
  stamp.second = static_cast<SQLUSMALLINT>(local.tm_sec);
  stamp.fraction = fraction;
  return stamp;
}

int64_t SecondsOfLocalTimestamp(const SQL_TIMESTAMP_STRUCT& stamp) {
  return NSquemot::DateTimeFieldsToTime(
      {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second, stamp.fraction});
}

SQL_TIMESTAMP_STRUCT UtcTimestampOf(std::chrono::system_clock::time_point time) {
  const int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  int64_t seconds = milliseconds / 1000;
  int64_t rest = milliseconds % 1000;
  // Division rounds toward zero, so a time before the epoch leaves a negative rest: -1500 ms gives
  // -1 and -500, mended here to -2 seconds and 500 ms.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  (void)gmtime_r(&whole, &parts);
  SQL_TIMESTAMP_STRUCT stamp{};
  stamp.year = static_cast<SQLSMALLINT>(parts.tm_year + 1900);
  stamp.month = static_cast<SQLUSMALLINT>(parts.tm_mon + 1);
  stamp.day = static_cast<SQLUSMALLINT>(parts.tm_mday);
  stamp.hour = static_cast<SQLUSMALLINT>(parts.tm_hour);
  stamp.minute = static_cast<SQLUSMALLINT>(parts.tm_min);
  stamp.second = static_cast<SQLUSMALLINT>(parts.tm_sec);
  // The fraction counts nanoseconds: 500 ms becomes 500000000.
  stamp.fraction = static_cast<SQLUINTEGER>(rest * 1000000);
  return stamp;
}

}  // namespace vantorel
