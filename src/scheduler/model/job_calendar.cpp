/*
 * Turns date and time texts into numbered fields, checks their ranges and converts between local
 * calendar time and seconds since 1970. A text is scanned first, which only splits it and counts
 * the numbers; LocalTimeOfFields then checks the fields and converts them. A failed conversion to
 * seconds answers -1, the value the job code uses for no time. The functions keep no state between
 * calls.
 */
#include "scheduler/model/job_calendar.h"

#include <charconv>
#include <climits>

namespace vantorel {
namespace {

bool CalendarIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%d": white space, an optional sign, digits.
bool CalendarScanNumber(std::string_view text, size_t& at, int& value) {
  while (at < text.size() && CalendarIsSpace(text[at])) ++at;
  // `at` moves past a number only once it is accepted; a refused one leaves it after the white
  // space.
  size_t start = at;
  bool negative = false;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
    negative = text[start] == '-';
    ++start;
  }
  // Wider than int, so that a magnitude above INT_MAX is seen and refused instead of wrapping.
  long long magnitude = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
  // from_chars takes a sign of its own: a second one is no number.
  if (start >= text.size() || text[start] == '-' || error != std::errc() || magnitude > INT_MAX) return false;
  value = static_cast<int>(negative ? -magnitude : magnitude);
  at = static_cast<size_t>(end - text.data());
  return true;
}

// `separators[i]` follows number i; ' ' matches any white space or none.
ScannedFields CalendarScan(std::string_view text, std::string_view separators) {
  ScannedFields fields;
  size_t at = 0;
  // There is one number more than there are separators. With "-- ::", the text "2024-02-29 12:30"
  // gives a count of 5, and text after the last match is ignored.
  for (size_t i = 0; i <= separators.size(); ++i) {
    if (!CalendarScanNumber(text, at, fields.values[i])) break;
    ++fields.count;
    if (i == separators.size()) break;
    if (separators[i] == ' ') {
      while (at < text.size() && CalendarIsSpace(text[at])) ++at;
    } else if (at < text.size() && text[at] == separators[i]) {
      ++at;
    } else {
      break;
    }
  }
  return fields;
}

bool CalendarIsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int CalendarDaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already lie within 1 to 12, since it indexes the table.
  return month == 2 && CalendarIsLeapYear(year) ? 29 : kDays[month - 1];
}

// `first` is the index of the hour: 3 after a date, 0 for a time alone. Fields that were not
// scanned are not tested.
bool CalendarTimeFieldsPossible(const ScannedFields& fields, int first) {
  static constexpr int kLimits[3] = {23, 59, 59};
  for (int i = 0; i < 3; ++i) {
    const int at = first + i;
    if (at >= fields.count) break;
    const int value = fields.values[static_cast<size_t>(at)];
    if (value < 0 || value > kLimits[i]) return false;
  }
  return true;
}

}  // namespace

ScannedFields ScanDateTime(std::string_view text) { return CalendarScan(text, "-- ::"); }

ScannedFields ScanTimeOfDay(std::string_view text) { return CalendarScan(text, "::"); }

bool BreakLocalTime(int64_t time, std::tm& local) {
  const auto seconds = static_cast<std::time_t>(time);
  return localtime_r(&seconds, &local) != nullptr;
}

int64_t MakeLocalTime(std::tm local) {
  // Lets mktime decide whether daylight saving applies on that date, whatever the caller's value
  // was. The parameter is a copy, so the caller's fields stay as they were.
  local.tm_isdst = -1;
  const std::time_t made = std::mktime(&local);
  return made == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(made);
}

bool IsPossibleDateTime(const ScannedFields& fields) {
  if (fields.count < 3) return false;
  const int year = fields.values[0];
  const int month = fields.values[1];
  const int day = fields.values[2];
  // This has to precede the day test, which looks the month up in the table.
  if (year < 1970 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > CalendarDaysInMonth(year, month)) return false;
  return CalendarTimeFieldsPossible(fields, 3);
}

// A text without numbers passes, as there is nothing to test; a caller that needs a time must look
// at the count.
bool IsPossibleTimeOfDay(const ScannedFields& fields) { return CalendarTimeFieldsPossible(fields, 0); }

int64_t LocalTimeOfFields(const ScannedFields& fields) {
  if (!IsPossibleDateTime(fields)) return -1;
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 2024-02-29 becomes 124, 1 and 29. The time
  // fields are copied whatever the count, so a bare date means midnight only while unscanned
  // values are zero.
  local.tm_year = fields.values[0] - 1900;
  local.tm_mon = fields.values[1] - 1;
  local.tm_mday = fields.values[2];
  local.tm_hour = fields.values[3];
  local.tm_min = fields.values[4];
  local.tm_sec = fields.values[5];
  return MakeLocalTime(local);
}

}  // namespace vantorel
