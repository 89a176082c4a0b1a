/*
 * Converts between calendar fields, text and seconds since the epoch, with std::tm as the bridge
 * to the C library. Parsing walks one pointer through the text, and the scan helpers move it only
 * when they succeed, so the parser can stop at the first mismatch and keep what it has read. ToTm
 * and FromTm hold the offsets between the two records (year 1900, month 0). The formatters share
 * one rule for buffers that are too small, kept in Fitted.
 */
#include "foundation/time/date_time_fields.h"

#include <cstdio>
#include <string>

#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

constexpr int kFractionDigits = 9;

// Reads a decimal number the way a scanf conversion does: leading white
// space, an optional sign, then digits. The value wraps like the 16-bit
// field it fills.
bool ScanNumber(const char*& p, uint16_t& value) {
  // Work on a copy, so that a failed scan leaves both `p` and `value` as they were.
  const char* q = p;
  while (IsAsciiSpace(*q)) ++q;
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  if (!IsAsciiDigit(*q)) return false;
  uint32_t number = 0;
  while (IsAsciiDigit(*q)) number = number * 10 + static_cast<uint32_t>(*q++ - '0');
  // Unsigned negation keeps the wrap defined: "-1" becomes 65535, which turns back into -1 once
  // the year is cast to int16_t, and "65537" becomes 1.
  value = static_cast<uint16_t>(negative ? 0u - number : number);
  p = q;
  return true;
}

bool ExpectChar(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// snprintf answers the length the whole text needs without its terminator, so equality already
// means truncation: "2024-02-29" has 10 characters, gives 0 for a size of 10 and 10 for a size of
// 11.
int Fitted(std::size_t size, int written) {
  return written < 0 || static_cast<std::size_t>(written) >= size ? 0 : written;
}

std::tm ToTm(const DateTimeFields& fields) {
  std::tm tm{};
  tm.tm_year = fields.year - 1900;
  tm.tm_mon = fields.month - 1;
  tm.tm_mday = fields.day;
  tm.tm_hour = fields.hour;
  tm.tm_min = fields.minute;
  tm.tm_sec = fields.second;
  // A negative value leaves it to mktime to find out whether daylight saving applies.
  tm.tm_isdst = -1;
  return tm;
}

DateTimeFields& FromTm(const std::tm& tm, uint32_t fraction, DateTimeFields& out) {
  out.year = static_cast<int16_t>(tm.tm_year + 1900);
  out.month = static_cast<uint16_t>(tm.tm_mon + 1);
  out.day = static_cast<uint16_t>(tm.tm_mday);
  out.hour = static_cast<uint16_t>(tm.tm_hour);
  out.minute = static_cast<uint16_t>(tm.tm_min);
  out.second = static_cast<uint16_t>(tm.tm_sec);
  out.fraction = fraction;
  return out;
}

}  // namespace

bool ParseIsoTimestamp(const char* text, DateTimeFields& out) {
  out = DateTimeFields{};
  if (!text) return false;
  const char* p = text;
  uint16_t year = 0;
  if (!ScanNumber(p, year)) return false;
  out.year = static_cast<int16_t>(year);
  if (!ExpectChar(p, '-') || !ScanNumber(p, out.month)) return false;
  if (!ExpectChar(p, '-') || !ScanNumber(p, out.day)) return false;
  // The date is complete, so from here on a mismatch ends the scan with success and the remaining
  // fields keep their zeros.
  if (!ExpectChar(p, 'T') || !ScanNumber(p, out.hour)) return true;
  if (!ExpectChar(p, ':') || !ScanNumber(p, out.minute)) return true;
  if (!ExpectChar(p, ':') || !ScanNumber(p, out.second)) return true;
  if (!ExpectChar(p, '.')) return true;
  uint32_t fraction = 0;
  int digits = 0;
  for (; IsAsciiDigit(*p); ++p) {
    // Surplus digits are passed over without being counted, so the value stays at or below
    // 999999999 and fits 32 bits.
    if (digits == kFractionDigits) continue;
    fraction = fraction * 10 + static_cast<uint32_t>(*p - '0');
    ++digits;
  }
  if (digits == 0) return true;
  // Scales short fractions up to nanoseconds: ".25" arrives as 25 with two digits and is
  // multiplied by ten seven times, giving 250000000.
  for (; digits < kFractionDigits; ++digits) fraction *= 10;
  out.fraction = fraction;
  return true;
}

bool ParseIsoTimestampW(const char16_t* text, DateTimeFields& out) {
  if (!text) {
    out = DateTimeFields{};
    return false;
  }
  // The converted string is a temporary that lives until the call returns, which is enough because
  // the parser keeps no pointer into it.
  return ParseIsoTimestamp(ToUtf8(text).c_str(), out);
}

DateTimeFields& TimeToDateTimeFields(int64_t seconds, DateTimeFields& out) {
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&instant, &tm);
  return FromTm(tm, 0, out);
}

DateTimeFields& TimeToUtcDateTimeFields(int64_t seconds, DateTimeFields& out) {
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&instant, &tm);
  return FromTm(tm, 0, out);
}

int64_t DateTimeFieldsToTime(const DateTimeFields& fields) {
  // mktime normalises its argument, so it works on this copy and the caller's fields stay
  // unchanged. The fraction has no part in the result.
  std::tm tm = ToTm(fields);
  return static_cast<int64_t>(std::mktime(&tm));
}

DateTimeFields& UtcToLocalDateTimeFields(const DateTimeFields& utc, DateTimeFields& out) {
  // Integer division cuts rather than rounds: 123999999 becomes 123 and goes out as 123000000.
  // `utc` is read completely before `out` is written, so both may be the same record.
  const uint32_t milliseconds = utc.fraction / kNanosecondsPerMillisecond;
  std::tm tm = ToTm(utc);
  tm.tm_isdst = 0;
  // timegm takes the fields as universal time, so the zone offset enters just once, in localtime_r
  // below.
  const std::time_t instant = timegm(&tm);
  std::tm local{};
  localtime_r(&instant, &local);
  return FromTm(local, milliseconds * kNanosecondsPerMillisecond, out);
}

int FormatXmlDateTime(const DateTimeFields& f, char* buffer, std::size_t size) {
  return Fitted(size, std::snprintf(buffer, size, "%hd-%.2hu-%.2huT%.2hu:%.2hu:%.2hu.%.3u", f.year, f.month, f.day,
                                    f.hour, f.minute, f.second, f.fraction / kNanosecondsPerMillisecond));
}

int FormatXmlDate(const DateTimeFields& f, char* buffer, std::size_t size) {
  return Fitted(size, std::snprintf(buffer, size, "%hd-%.2hu-%.2hu", f.year, f.month, f.day));
}

int FormatXmlDateTimeSeconds(const DateTimeFields& f, char* buffer, std::size_t size) {
  return Fitted(size, std::snprintf(buffer, size, "%hd-%.2hu-%.2huT%.2hu:%.2hu:%.2hu", f.year, f.month, f.day, f.hour,
                                    f.minute, f.second));
}

}  // namespace NSquemot
