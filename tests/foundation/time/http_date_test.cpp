/*
 * Parses HTTP and mail dates in several layouts to seconds since 1970, and formats such seconds
 * back as GMT or as local time with an offset. A text that can't be read gives 0, the same value
 * as the epoch itself. The last argument of the parser decides whether a date without a zone is
 * UTC or local time.
 */
#include "foundation/time/http_date.h"

#include <gtest/gtest.h>

#include <string>

#include "local_time_zone.h"

namespace NSquemot {
namespace {

constexpr int64_t kSunday0849Utc = 784111777;  // 1994-11-06 08:49:37 UTC
constexpr int64_t kSunday0749Utc = 784108177;  // 1994-11-06 07:49:37 UTC

TEST(HttpDate, ParsesEveryLayoutWithItsZone) {
  // An offset is subtracted to reach UTC, so +0100 lowers the result by 3600 and -0130 raises it
  // by 5400. Two-digit years up to 49 fall in the 2000s, and 50 means 1950. An unknown month such
  // as "Xyz" counts as December. Without a weekday, "GMT" in place of a numeric zone is refused.
  struct Case {
    const char* text;
    int64_t utc_seconds;
  } const cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday0849Utc},
      {"Sun, 06 Nov 1994 08:49:37 +0100", kSunday0749Utc},
      {"Sun 06 Nov 1994 08:49:37 +0100", kSunday0749Utc},
      {"Sun, 06 Nov 1994 08:49:37 -0130", 784117177},
      {"06 Nov 1994 08:49:37 +0100", kSunday0749Utc},
      {"06-Nov-1994 08:49:37 +0100", kSunday0749Utc},
      {"06-Nov-1994 08:49:37 +0000", kSunday0849Utc},
      {"Sun 06-Nov-1994 08:49:37", kSunday0849Utc},
      {"Sun 06-Nov-1994 08:49:37 +0100", kSunday0749Utc},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday0849Utc},
      {"Sun Nov  6 08:49:37 1994", kSunday0849Utc},
      {"  Sun,  06   Nov  1994 08:49:37 +0000", kSunday0849Utc},
      {"06 Xyz 1994 08:49:37 +0000", 786703777},
      {"Sun, 06 Nov 05 08:49:37 GMT", 1131266977},
      {"Mon, 01 Jan 1900 00:00:00 GMT", -2208988800},
      {"Sun, 02 Jan 49 03:04:05 GMT", 2493169445},
      {"Mon, 02 Jan 50 03:04:05 GMT", -631054555},
      {"", 0},
      {"yesterday", 0},
      {"06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text, nullptr, true), c.utc_seconds) << c.text;
}

TEST(HttpDate, MonthFromFirstLetters) {
  // Case is ignored and a unique start is enough: "F" is February, while "mA" without an R is May.
  const char* const words[] = {"jan", "F", "MAR", "Apr", "mA", "JUN", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int month = 0; month < 12; ++month) {
    const std::string text = std::string("01 ") + words[month] + " 2024 00:00:00 +0000";
    std::tm tm{};
    ParseHttpDate(text.c_str(), &tm, true);
    EXPECT_EQ(tm.tm_mon, month) << text;
  }
}

TEST(HttpDate, FillsAndNormalisesTheCallersFields) {
  std::tm tm{};
  // 00:10 at +0100 is 23:10 UTC on the day before, so the caller's fields move back to Saturday
  // the 5th.
  EXPECT_EQ(ParseHttpDate("06-Nov-1994 00:10:00 +0100", &tm, true), 784077000);
  EXPECT_EQ(tm.tm_year, 94);
  EXPECT_EQ(tm.tm_mon, 10);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_min, 10);
  EXPECT_EQ(tm.tm_wday, 6);
}

TEST(HttpDate, WithoutUtcFlagReadsLocalTime) {
  LocalTimeZone prague("Europe/Prague");
  // Read as Prague winter time, the same text lies one hour earlier than when read as UTC.
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994", nullptr, false), kSunday0749Utc);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994", nullptr, true), kSunday0849Utc);
}

TEST(HttpDate, FormatsUtcAndLocalForms) {
  LocalTimeZone prague("Europe/Prague");
  struct Case {
    int64_t seconds;
    const char* http;
    const char* mail;
  } const cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 01:00:00 +0100"},
      {1719835200, "Mon, 01 Jul 2024 12:00:00 GMT", "Mon, 01 Jul 2024 14:00:00 +0200"},
      {kSunday0849Utc, "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 09:49:37 +0100"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    EXPECT_EQ(FormatHttpDate(c.seconds, buffer, sizeof buffer), 29);
    EXPECT_STREQ(buffer, c.http);
    EXPECT_EQ(FormatMailDate(c.seconds, buffer, sizeof buffer), 31);
    EXPECT_STREQ(buffer, c.mail);
    // Parsing the written forms gives the instant back.
    EXPECT_EQ(ParseHttpDate(c.http, nullptr, true), c.seconds);
    EXPECT_EQ(ParseHttpDate(c.mail, nullptr, true), c.seconds);
  }
  {
    // Takes over from Prague inside this block. The offset of two and a half hours checks that
    // minutes are written and read back too: 12:00 UTC becomes 09:30.
    LocalTimeZone west("America/St_Johns");
    char buffer[64];
    ASSERT_GT(FormatMailDate(1719835200, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Mon, 01 Jul 2024 09:30:00 -0230");
    EXPECT_EQ(ParseHttpDate(buffer, nullptr, true), 1719835200);
  }
}

TEST(HttpDate, FormatFailsWhenBufferIsTooSmall) {
  // Exactly the length of the text, which leaves no room for the terminator. The mail buffer below
  // is one byte short in the same way.
  char buffer[29];
  EXPECT_EQ(FormatHttpDate(0, buffer, sizeof buffer), 0);
  EXPECT_EQ(FormatHttpDate(0, buffer, 0), 0);
  char mail[31];
  EXPECT_EQ(FormatMailDate(0, mail, sizeof mail), 0);
}

}  // namespace
}  // namespace NSquemot
