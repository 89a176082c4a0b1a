/*
 * Writes typed values as SQL literals in the form the dialect and data type take.
 * AppendSqlValueLiteral picks the writer by data type, and the text, boolean and timestamp writers
 * can also be called directly. Timestamps take the longest path: TimestampLiteralText decides
 * which parts appear, rounds the fraction for PostgreSQL, and only then formats the date and time.
 */
#include "definitions/columns/sql_value_literal.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr uint32_t kNanosecondsPerSecond = 1'000'000'000;
constexpr uint32_t kNanosecondsPerMicrosecond = 1'000;

// Widens one char at a time, which is right only for ASCII, such as the digits and signs formatted
// here.
void AppendAscii(std::u16string& text, const char* ascii) {
  for (; *ascii != 0; ++ascii) text.push_back(static_cast<char16_t>(*ascii));
}

void AppendInteger(std::u16string& text, int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, which leaves room for the closing
  // zero.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  *result.ptr = 0;
  AppendAscii(text, buffer);
}

// "%f": six digits after the point, in the C locale whatever the process's.
void AppendFixed(std::u16string& text, double value) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters. One byte is held back for the closing zero.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 6);
  *result.ptr = 0;
  AppendAscii(text, buffer);
}

// One second later; a time of day without a date runs on to 24:00:00, which
// both time types read as the end of the day.
void AddSecond(ValueTimestamp& value, bool has_date) {
  using namespace std::chrono;
  if (has_date) {
    const year_month_day date{year{value.year}, month{value.month}, day{value.day}};
    // A valid date carries through the calendar: 2023-12-31 23:59:59 becomes 2024-01-01 00:00:00.
    // An invalid one falls through to the plain carry below, which leaves the date untouched.
    if (date.ok()) {
      const sys_seconds at = sys_days{date} + hours{value.hour} + minutes{value.minute} + seconds{value.second} + 1s;
      const sys_days day_start = floor<days>(at);
      const year_month_day next{day_start};
      const hh_mm_ss<seconds> time{at - day_start};
      value.year = static_cast<int16_t>(static_cast<int>(next.year()));
      value.month = static_cast<uint16_t>(static_cast<unsigned>(next.month()));
      value.day = static_cast<uint16_t>(static_cast<unsigned>(next.day()));
      value.hour = static_cast<uint16_t>(time.hours().count());
      value.minute = static_cast<uint16_t>(time.minutes().count());
      value.second = static_cast<uint16_t>(time.seconds().count());
      return;
    }
  }
  // Seconds carry into minutes and minutes into hours, so 10:59:59 becomes 11:00:00. The hour is
  // not wrapped.
  if (++value.second < 60) return;
  value.second = 0;
  if (++value.minute < 60) return;
  value.minute = 0;
  ++value.hour;
}

// PostgreSQL keeps microseconds and rounds what is finer, half away from zero.
void RoundToMicroseconds(ValueTimestamp& value, bool has_date) {
  // Adding 500 before dividing by 1000 rounds half up: 123456500 gives 123457 and then 123457000.
  // From 999999500 on the result is a full second, which a fraction cannot hold, so it becomes
  // zero and the second is raised.
  uint32_t rounded = (value.fraction + kNanosecondsPerMicrosecond / 2) / kNanosecondsPerMicrosecond;
  rounded *= kNanosecondsPerMicrosecond;
  if (rounded >= kNanosecondsPerSecond) {
    rounded = 0;
    AddSecond(value, has_date);
  }
  value.fraction = rounded;
}

void AppendFraction(std::u16string& text, uint32_t nanoseconds) {
  char digits[16];
  // Padding to nine digits keeps the leading zeros that give the fraction its size: 50000000
  // becomes 050000000 and, once trimmed, .05.
  std::snprintf(digits, sizeof digits, "%09u", nanoseconds % kNanosecondsPerSecond);
  size_t length = 9;
  while (length > 1 && digits[length - 1] == '0') --length;
  digits[length] = 0;
  text.push_back(u'.');
  AppendAscii(text, digits);
}

void AppendDate(std::u16string& text, const ValueTimestamp& value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%hd-%.2hu-%.2hu", value.year, value.month, value.day);
  AppendAscii(text, buffer);
}

void AppendTime(std::u16string& text, const ValueTimestamp& value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2hu:%.2hu:%.2hu", value.hour, value.minute, value.second);
  AppendAscii(text, buffer);
  AppendFraction(text, value.fraction);
}

}  // namespace

void AppendTextLiteral(uint8_t dialect, std::u16string& text, std::u16string_view value) {
  // PostgreSQL reads N'...' as character, which drops trailing blanks.
  if (dialect != kDialectPostgreSql) text.push_back(u'N');
  text.push_back(u'\'');
  AppendLiteralText(text, value);
  text.push_back(u'\'');
}

void AppendBoolLiteral(uint8_t dialect, std::u16string& text, bool value) {
  if (dialect == kDialectPostgreSql) {
    text.append(value ? u"true" : u"false");
  } else {
    text.push_back(value ? u'1' : u'0');
  }
}

// The value is taken by copy, so filling in parts and rounding do not reach the caller.
std::u16string TimestampLiteralText(uint8_t dialect, bool short_date_time, ValueTimestamp value, uint8_t data_type) {
  const bool postgres = dialect == kDialectPostgreSql;
  bool with_date = data_type != data_type::kTime;
  bool with_time = data_type != data_type::kDate;
  if (postgres && !short_date_time && data_type != data_type::kDateTime) {
    // TimeStamp columns take neither a bare date nor a bare time.
    if (data_type == data_type::kDate) {
      value.hour = value.minute = value.second = 0;
      value.fraction = 0;
    } else {
      value.year = 1900;
      value.month = value.day = 1;
    }
    // Both parts are now written even for a bare date, so 2024-05-06 comes out as 2024-05-06
    // 00:00:00.0.
    with_date = with_time = true;
  }
  // Rounding has to come before any output, because its carry can change the day: 2023-12-31
  // 23:59:59.9999996 is written as 2024-01-01 00:00:00.0.
  if (postgres && with_time) RoundToMicroseconds(value, with_date);
  std::u16string text;
  if (with_date) AppendDate(text, value);
  if (with_date && with_time) text.push_back(u' ');
  if (with_time) AppendTime(text, value);
  return text;
}

void AppendTimestampLiteral(uint8_t dialect, bool short_date_time, std::u16string& text, ValueTimestamp value,
                            uint8_t data_type) {
  text.push_back(u'\'');
  text.append(TimestampLiteralText(dialect, short_date_time, value, data_type));
  text.push_back(u'\'');
}

void AppendSqlValueLiteral(uint8_t dialect, bool short_date_time, std::u16string& text, const ParsedValue& value,
                           uint8_t data_type, bool fractional) {
  switch (data_type) {
    case data_type::kNumKey:
      AppendInteger(text, value.Integer());
      break;
    case data_type::kNumb:
    case data_type::kCurr:
      if (fractional) {
        // An integer value is converted first, so 5 is written as 5.000000.
        AppendFixed(text,
                    value.Kind() == ParsedValueKind::kDouble ? value.Double() : static_cast<double>(value.Integer()));
      } else {
        AppendInteger(text, value.Integer());
      }
      break;
    case data_type::kDate:
    case data_type::kTime:
    case data_type::kDateTime:
      AppendTimestampLiteral(dialect, short_date_time, text, value.Timestamp(), data_type);
      break;
    case data_type::kBool:
      AppendBoolLiteral(dialect, text, value.Bool());
      break;
    case data_type::kChar:
    case data_type::kVarc:
    case data_type::kImag:
    case data_type::kFile:
    case data_type::kText:
      AppendTextLiteral(dialect, text, value.Text());
      break;
    // Nothing is appended and nothing is reported, so a caller that needs a literal has to notice
    // that the text did not grow.
    default:
      break;
  }
}

}  // namespace vantorel
