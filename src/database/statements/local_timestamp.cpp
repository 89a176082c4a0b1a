#include "database/statements/local_timestamp.h"

#include <ctime>

namespace vantorel {

SQL_TIMESTAMP_STRUCT LocalTimestampOf(int64_t seconds, uint32_t fraction) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  SQL_TIMESTAMP_STRUCT stamp{};
  if (localtime_r(&time, &local) == nullptr) return stamp;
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
  std::tm local{};
  local.tm_year = stamp.year - 1900;
  local.tm_mon = stamp.month - 1;
  local.tm_mday = stamp.day;
  local.tm_hour = stamp.hour;
  local.tm_min = stamp.minute;
  local.tm_sec = stamp.second;
  local.tm_isdst = -1;
  const std::time_t made = std::mktime(&local);
  return made == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(made);
}

}  // namespace vantorel
