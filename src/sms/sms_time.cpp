/*
 * Reads the clock as 100-nanosecond ticks and converts such ticks to ODBC timestamps and back, in
 * UTC, by way of whole seconds since 1970 plus a remainder.
 */
#include "sms/sms_time.h"

#include <chrono>
#include <ctime>

namespace vantorel {
namespace {

// FILETIME of the Unix epoch, and ticks per second and per millisecond.
constexpr int64_t kSmsUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kSmsTicksPerSecond = 10000000;
constexpr int64_t kSmsTicksPerMillisecond = 10000;

}  // namespace

SmsFileTime SmsNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The clock is cut to microseconds, so the result is a multiple of 10 ticks.
  return kSmsUnixEpochTicks + std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() * 10;
}

SQL_TIMESTAMP_STRUCT SmsTimestampOf(SmsFileTime time) {
  const int64_t since_epoch = time - kSmsUnixEpochTicks;
  int64_t seconds = since_epoch / kSmsTicksPerSecond;
  int64_t rest = since_epoch % kSmsTicksPerSecond;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder: one tick
  // before gives 0 and -1, turned into second -1 and 9999999 ticks.
  if (rest < 0) {
    rest += kSmsTicksPerSecond;
    --seconds;
  }
  const auto unix_seconds = static_cast<std::time_t>(seconds);
  std::tm fields{};
  (void)gmtime_r(&unix_seconds, &fields);  // every time_t of a FILETIME converts
  SQL_TIMESTAMP_STRUCT stamp{};
  stamp.year = static_cast<SQLSMALLINT>(fields.tm_year + 1900);
  stamp.month = static_cast<SQLUSMALLINT>(fields.tm_mon + 1);
  stamp.day = static_cast<SQLUSMALLINT>(fields.tm_mday);
  stamp.hour = static_cast<SQLUSMALLINT>(fields.tm_hour);
  stamp.minute = static_cast<SQLUSMALLINT>(fields.tm_min);
  stamp.second = static_cast<SQLUSMALLINT>(fields.tm_sec);
  // Dividing first cuts to whole milliseconds: 1234567 ticks give 123, stored as 123000000
  // nanoseconds.
  stamp.fraction = static_cast<SQLUINTEGER>(rest / kSmsTicksPerMillisecond) * 1000000U;
  return stamp;
}

SmsFileTime SmsFileTimeOf(const SQL_TIMESTAMP_STRUCT& stamp) {
  std::tm fields{};
  fields.tm_year = stamp.year - 1900;
  fields.tm_mon = stamp.month - 1;
  fields.tm_mday = stamp.day;
  fields.tm_hour = stamp.hour;
  fields.tm_min = stamp.minute;
  fields.tm_sec = stamp.second;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  const int64_t seconds = timegm(&fields);
  return kSmsUnixEpochTicks + seconds * kSmsTicksPerSecond +
         static_cast<int64_t>(stamp.fraction / 1000000U) * kSmsTicksPerMillisecond;
}

}  // namespace vantorel
