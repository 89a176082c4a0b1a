/*
 * Reads and writes ISO timestamps and converts between UTC instants and local calendar fields. The
 * fraction is held in nanoseconds, whereas the XML form writes milliseconds, so only values with
 * whole milliseconds survive a round trip. The narrow and wide parsers share one table and must
 * agree on both the result and the fields.
 */
#include "foundation/time/date_time_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "local_time_zone.h"

namespace NSquemot {

// Kept outside the unnamed namespace, as is the stream operator, so that gtest's templates find it
// by argument-dependent lookup.
bool operator==(const DateTimeFields& a, const DateTimeFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.fraction == b.fraction;
}

std::ostream& operator<<(std::ostream& out, const DateTimeFields& f) {
  return out << f.year << '-' << f.month << '-' << f.day << 'T' << f.hour << ':' << f.minute << ':' << f.second << '.'
             << f.fraction;
}

namespace {

TEST(DateTimeFields, ParsesIsoTimestampsWithNanosecondFractions) {
  // The fraction is scaled to nine digits and any further ones are dropped: ".5" gives 500000000.
  // A zone suffix is accepted but not applied, and a space instead of 'T' ends the reading after
  // the date. "2021-03" fails for want of a day, yet its year and month are still stored.
  struct Case {
    const char* text;
    bool read;
    DateTimeFields fields;
  } const cases[] = {
      {"2021-03-04T05:06:07.250", true, {2021, 3, 4, 5, 6, 7, 250000000}},
      {"2021-03-04T05:06:07.5", true, {2021, 3, 4, 5, 6, 7, 500000000}},
      {"2021-03-04T05:06:07.000000001", true, {2021, 3, 4, 5, 6, 7, 1}},
      {"2021-03-04T05:06:07.1234567891234", true, {2021, 3, 4, 5, 6, 7, 123456789}},
      {"2021-03-04T05:06:07Z", true, {2021, 3, 4, 5, 6, 7, 0}},
      {"2021-03-04T05:06:07.250+02:00", true, {2021, 3, 4, 5, 6, 7, 250000000}},
      {"2021-03-04T05:06", true, {2021, 3, 4, 5, 6, 0, 0}},
      {"2021-03-04", true, {2021, 3, 4, 0, 0, 0, 0}},
      {"2021-03-04 05:06:07", true, {2021, 3, 4, 0, 0, 0, 0}},
      {"-44-03-15", true, {-44, 3, 15, 0, 0, 0, 0}},
      {"2021-03", false, {2021, 3, 0, 0, 0, 0, 0}},
      {"", false, {}},
      {"T05:06", false, {}},
  };
  for (const auto& c : cases) {
    // Filled with ones to prove that the parser overwrites every field, even when it fails: the
    // empty text must leave zeros.
    DateTimeFields fields{1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ParseIsoTimestamp(c.text, fields), c.read) << c.text;
    EXPECT_EQ(fields, c.fields) << c.text;

    const std::string narrow = c.text;
    // Widening char by char is enough because the texts are plain ASCII.
    const std::u16string wide(narrow.begin(), narrow.end());
    DateTimeFields wide_fields{};
    EXPECT_EQ(ParseIsoTimestampW(wide.c_str(), wide_fields), c.read) << c.text;
    EXPECT_EQ(wide_fields, c.fields) << c.text;
  }
}

TEST(DateTimeFields, XmlDateTimeRoundTripsWithMilliseconds) {
  const DateTimeFields original{2024, 2, 29, 13, 45, 7, 250000000};
  char buffer[32];
  ASSERT_EQ(FormatXmlDateTime(original, buffer, sizeof buffer), 23);
  EXPECT_STREQ(buffer, "2024-02-29T13:45:07.250");
  DateTimeFields read{};
  ASSERT_TRUE(ParseIsoTimestamp(buffer, read));
  EXPECT_EQ(read, original);

  // The year isn't padded to four digits, which makes the text one shorter, and 7000000 ns is
  // written as ".007".
  const DateTimeFields early{987, 1, 2, 3, 4, 5, 7000000};
  ASSERT_EQ(FormatXmlDateTime(early, buffer, sizeof buffer), 22);
  EXPECT_STREQ(buffer, "987-01-02T03:04:05.007");
  ASSERT_TRUE(ParseIsoTimestamp(buffer, read));
  EXPECT_EQ(read, early);

  EXPECT_EQ(FormatXmlDate(original, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "2024-02-29");
  EXPECT_EQ(FormatXmlDateTimeSeconds(original, buffer, sizeof buffer), 19);
  EXPECT_STREQ(buffer, "2024-02-29T13:45:07");
  // The text has 23 characters and needs a 24th byte for the terminator, so the call returns 0.
  EXPECT_EQ(FormatXmlDateTime(original, buffer, 23), 0);
}

TEST(DateTimeFields, ConvertsBetweenInstantsAndLocalFields) {
  LocalTimeZone prague("Europe/Prague");
  DateTimeFields fields{};
  // The instant is 12:00 UTC, and Prague is two hours ahead in July. The call also fills `fields`,
  // which the next line converts back.
  EXPECT_EQ(TimeToDateTimeFields(1719835200, fields), (DateTimeFields{2024, 7, 1, 14, 0, 0, 0}));
  EXPECT_EQ(DateTimeFieldsToTime(fields), 1719835200);
  EXPECT_EQ(DateTimeFieldsToTime(DateTimeFields{2024, 1, 1, 0, 0, 0, 0}), 1704063600);

  struct Case {
    DateTimeFields utc;
    // The local result keeps whole milliseconds only: 123456789 becomes 123000000, and 999999
    // becomes 0. The last case is the moment when clocks jump from 02:00 to 03:00.
    DateTimeFields local;
  } const cases[] = {
      {{2024, 7, 1, 12, 0, 0, 123456789}, {2024, 7, 1, 14, 0, 0, 123000000}},
      {{2024, 12, 31, 23, 30, 0, 0}, {2025, 1, 1, 0, 30, 0, 0}},
      {{2024, 3, 31, 1, 0, 0, 999999}, {2024, 3, 31, 3, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DateTimeFields local{};
    EXPECT_EQ(UtcToLocalDateTimeFields(c.utc, local), c.local) << c.utc;
  }
}

}  // namespace
}  // namespace NSquemot
