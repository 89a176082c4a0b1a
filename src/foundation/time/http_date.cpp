/*
 * Reads header dates by trying a list of small layouts in turn, and writes them through one shared
 * formatter. A layout is a list of steps that Match runs over the text, filling Fields.
 * ParseHttpDate then takes off the numeric zone, completes the year and lets the C library
 * normalise the result into seconds. Writing goes the other way, from seconds to std::tm to text,
 * with the zone text chosen by the caller of WriteDate.
 */
#include "foundation/time/http_date.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "foundation/text/ascii.h"

namespace NSquemot {
namespace {

// Both tables are indexed directly by tm_wday and tm_mon, so their order must stay that of
// std::tm.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One step of a layout, with the meaning of the matching scanf directive.
enum class Step {
  Space,          // " ": any run of white space, also none
  SkipWeekday,    // "%*3s": a word of at most three characters
  SkipWord,       // "%*s": a whole word
  OptionalComma,  // a "," when one stands here
  Month,          // "%3s": a month word of at most three characters
  Day,
  Year,
  Hour,
  Minute,
  Second,
  Zone,          // "%d"
  OptionalZone,  // a numeric zone when one follows
  Dash,
  Colon,  // literal "-" and ":"
};

// What one layout has read so far. `month` holds up to three letters and a terminator, so the
// width given to ScanWord for it must not exceed 3.
struct Fields {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  char month[4] = {};
  bool has_zone = false;
};

bool ConsumeChar(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// Reads "%d": white space, an optional sign and digits (kept in range).
bool ScanInt(const char*& p, int& value) {
  const char* q = p;
  while (IsAsciiSpace(*q)) ++q;
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  if (!IsAsciiDigit(*q)) return false;
  long number = 0;
  for (; IsAsciiDigit(*q); ++q)
    if (number < 100000000) number = number * 10 + (*q - '0');
  value = static_cast<int>(negative ? -number : number);
  p = q;
  return true;
}

// Reads "%Ns": white space, then up to `width` (0 = any) non-space characters.
bool ScanWord(const char*& p, int width, char* into) {
  while (IsAsciiSpace(*p)) ++p;
  // The end of the text counts as a mismatch, so a word step needs at least one character.
  if (*p == 0) return false;
  int n = 0;
  // With width 3, "Sunday," yields "Sun" and leaves `p` at "day,", which makes a following day
  // step fail and sends such text on to a SkipWord layout.
  while (*p && !IsAsciiSpace(*p) && (width == 0 || n < width)) {
    if (into) into[n] = *p;
    ++n, ++p;
  }
  if (into) into[n] = 0;
  return true;
}

// Matches `text` against a layout; answers whether every step matched.
bool Match(const char* text, std::initializer_list<Step> layout, Fields& f) {
  // Fields read before a failing step stay in `f`, so the caller has to reset it between layouts.
  // Text left over after the last step is ignored.
  const char* p = text;
  for (Step step : layout) {
    bool ok = true;
    switch (step) {
      case Step::Space:
        while (IsAsciiSpace(*p)) ++p;
        break;
      case Step::SkipWeekday:
        ok = ScanWord(p, 3, nullptr);
        break;
      case Step::SkipWord:
        ok = ScanWord(p, 0, nullptr);
        break;
      case Step::OptionalComma:
        if (*p == ',') ++p;
        break;
      case Step::Month:
        ok = ScanWord(p, 3, f.month);
        break;
      case Step::Day:
        ok = ScanInt(p, f.day);
        break;
      case Step::Year:
        ok = ScanInt(p, f.year);
        break;
      case Step::Hour:
        ok = ScanInt(p, f.hour);
        break;
      case Step::Minute:
        ok = ScanInt(p, f.minute);
        break;
      case Step::Second:
        ok = ScanInt(p, f.second);
        break;
      case Step::Zone:
        // A required zone must be numeric, so "GMT" fails this step.
        ok = f.has_zone = ScanInt(p, f.zone);
        break;
      case Step::OptionalZone:
        // Leaves `ok` true, so a zone name such as "GMT" is accepted here and simply records no
        // offset.
        f.has_zone = ScanInt(p, f.zone);
        break;
      case Step::Dash:
        ok = ConsumeChar(p, '-');
        break;
      case Step::Colon:
        ok = ConsumeChar(p, ':');
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// The first layout that fits wins. "Sun, 06 Nov 1994 08:49:37 GMT" fails the first at its zone and
// the next two at the day, then fits the fourth, where SkipWord takes "Sun," with its comma. The
// asctime form reaches the last layout because the earlier ones find no number where the day
// should be.
bool MatchAny(const char* text, Fields& f) {
  using enum Step;
  const std::initializer_list<Step> layouts[] = {
      {SkipWeekday, OptionalComma, Space, Day, Space, Month, Space, Year, Space, Hour, Colon, Minute, Colon, Second,
       Space, Zone},
      {Day, Space, Month, Space, Year, Space, Hour, Colon, Minute, Colon, Second, Space, Zone},
      {Day, Dash, Month, Dash, Year, Space, Hour, Colon, Minute, Colon, Second, Space, Zone},
      {SkipWord, Space, Day, Space, Month, Space, Year, Space, Hour, Colon, Minute, Colon, Second, OptionalZone},
      {SkipWeekday, Space, Day, Dash, Month, Dash, Year, Space, Hour, Colon, Minute, Colon, Second, OptionalZone},
      {SkipWord, Space, Day, Dash, Month, Dash, Year, Space, Hour, Colon, Minute, Colon, Second, OptionalZone},
      {SkipWeekday, Space, Month, Space, Day, Space, Hour, Colon, Minute, Colon, Second, Space, Year},
  };
  for (const auto& layout : layouts) {
    // Drops what a failed layout left behind, such as a day or month read before its mismatch.
    f = Fields{};
    if (Match(text, layout, f)) return true;
  }
  return false;
}

// Month index 0 to 11 from the first letters of a month word.
int MonthFromWord(const char* word) {
  // A letter is looked at only when the one before it is not the terminator, so short words are
  // not read past their end.
  const char a = ToLowerAscii(word[0]);
  const char b = a ? ToLowerAscii(word[1]) : '\0';
  const char c = b ? ToLowerAscii(word[2]) : '\0';
  switch (a) {
    case 'a':
      // The second letter tells "Apr" from "Aug"; for 'j' and 'm' below, the later letters
      // separate "Jan", "Jun" and "Jul", and "Mar" and "May".
      return b == 'p' ? 3 : 7;
    case 'f':
      return 1;
    case 'j':
      return b == 'a' ? 0 : c == 'n' ? 5 : 6;
    case 'm':
      return c == 'r' ? 2 : 4;
    case 'n':
      return 10;
    case 'o':
      return 9;
    case 's':
      return 8;
    default:
      // Placeholder
      return 11;
  }
}

int FullYear(int year) {
  // 1994 stays as it is, 24 becomes 2024, 94 becomes 1994, and a three-digit 120 counts from 1900
  // and becomes 2020.
  if (year >= 1900) return year;
  if (year >= 0 && year <= 49) return 2000 + year;
  return 1900 + year;
}

char Digit(long value) { return static_cast<char>('0' + value); }

int WriteDate(const std::tm& tm, const char* zone, char* buffer, std::size_t size) {
  // Guards the two table lookups below against an index outside the names.
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return 0;
  const int written = std::snprintf(buffer, size, "%s, %02d %s %d %02d:%02d:%02d %s", kWeekdays[tm.tm_wday], tm.tm_mday,
                                    kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return written < 0 || static_cast<std::size_t>(written) >= size ? 0 : written;
}

}  // namespace

int64_t ParseHttpDate(const char* text, std::tm* out, bool utc) {
  std::tm local{};
  std::tm& tm = out ? *out : local;
  // Resets the caller's record first, so after a failed parse it holds zeros and an undecided
  // daylight saving flag instead of old values.
  tm = std::tm{};
  tm.tm_isdst = -1;
  Fields f;
  if (!text || !MatchAny(text, f)) return 0;
  if (f.has_zone) {
    // The zone is a decimal hhmm number, and division and remainder both keep its sign: "+0100"
    // takes 1 hour off, while "-0530" splits into -5 and -30 and so adds 5 hours and 30 minutes.
    f.hour -= f.zone / 100;
    f.minute -= f.zone % 100;
  }
  tm.tm_year = FullYear(f.year) - 1900;
  tm.tm_mon = MonthFromWord(f.month);
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // The zone shift may have left hours or minutes out of range, for example hour -1. Both calls
  // carry that into the neighbouring day and write the normalised fields back to `tm`.
  return static_cast<int64_t>(utc ? timegm(&tm) : std::mktime(&tm));
}

int FormatHttpDate(int64_t seconds, char* buffer, std::size_t size) {
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&instant, &tm)) return 0;
  return WriteDate(tm, "GMT", buffer, size);
}

int FormatMailDate(int64_t seconds, char* buffer, std::size_t size) {
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&instant, &tm)) return 0;
  // Offset from UTC in minutes without its sign; the remainder keeps the hours below 100 so that
  // they fit two digits. An offset of 19800 seconds gives 330 minutes, and the digits below come
  // out as "0530".
  const long minutes = std::labs(tm.tm_gmtoff / 60) % (100L * 60);
  char zone[] = {tm.tm_gmtoff < 0 ? '-' : '+', Digit(minutes / 600), Digit(minutes / 60 % 10),
                 Digit(minutes % 60 / 10),     Digit(minutes % 10),  0};
  return WriteDate(tm, zone, buffer, size);
}

}  // namespace NSquemot
