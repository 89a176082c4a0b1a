/*
 * Packs a local hour into a 64-bit stamp, compares stamps as plain integers, and steps and
 * subtracts them in hours of real time. The expected values depend on Prague's clock changes, so a
 * test sets the zone before it builds its stamps.
 */
#include "foundation/time/hour_stamp.h"

#include <gtest/gtest.h>

#include "local_time_zone.h"

namespace NSquemot {
namespace {

HourStamp StampOf(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // Lets mktime decide whether daylight saving applies. It also fills in the day of the week and
  // of the year, which the stamp contains.
  tm.tm_isdst = -1;
  std::mktime(&tm);
  return MakeHourStamp(&tm);
}

TEST(HourStamp, PacksTheLocalHour) {
  LocalTimeZone prague("Europe/Prague");
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  // Day of year 59, Thursday, hour 13, day 29, month 1, year 124, mark.
  EXPECT_EQ(MakeHourStamp(&tm), 0x7F7C011D0D04003BULL);

  const HourStamp now = MakeHourStamp(nullptr);
  EXPECT_EQ(now >> 56, 0x7FU);
  EXPECT_EQ(AddHoursToHourStamp(now, 0), now);
}

TEST(HourStamp, StampsOrderChronologically) {
  LocalTimeZone prague("Europe/Prague");
  EXPECT_LT(StampOf(2024, 12, 31, 23), StampOf(2025, 1, 1, 0));
  // Month lies above day in the stamp, so 1 March exceeds 29 February.
  EXPECT_LT(StampOf(2024, 2, 29, 23), StampOf(2024, 3, 1, 0));
  EXPECT_LT(StampOf(2024, 3, 1, 9), StampOf(2024, 3, 1, 10));
}

TEST(HourStamp, StepsByHoursOfRealTimeAcrossDaylightSaving) {
  LocalTimeZone prague("Europe/Prague");
  struct Case {
    HourStamp from;
    int16_t hours;
    HourStamp to;
  } const cases[] = {
      // Spring: 02:00 does not exist on 2024-03-31.
      {StampOf(2024, 3, 31, 1), 1, StampOf(2024, 3, 31, 3)},
      {StampOf(2024, 3, 31, 3), -1, StampOf(2024, 3, 31, 1)},
      {StampOf(2024, 3, 30, 12), 24, StampOf(2024, 3, 31, 13)},
      // Autumn: 02:00 comes twice on 2024-10-27.
      {StampOf(2024, 10, 27, 1), 3, StampOf(2024, 10, 27, 3)},
      {StampOf(2024, 10, 26, 12), 24, StampOf(2024, 10, 27, 11)},
      {StampOf(2024, 12, 31, 23), 1, StampOf(2025, 1, 1, 0)},
      {StampOf(2024, 1, 1, 0), -1, StampOf(2023, 12, 31, 23)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddHoursToHourStamp(c.from, c.hours), c.to) << std::hex << c.from << " " << std::dec << c.hours;
    // Subtracting must undo the step, with the sign kept.
    EXPECT_EQ(HoursBetweenHourStamps(c.to, c.from), c.hours) << std::hex << c.from;
  }
}

TEST(HourStamp, HoursBetweenCountsFromSecondToFirst) {
  LocalTimeZone prague("Europe/Prague");
  const HourStamp stamp = StampOf(2024, 5, 10, 8);
  EXPECT_EQ(HoursBetweenHourStamps(stamp, stamp), 0);
  EXPECT_EQ(HoursBetweenHourStamps(StampOf(2024, 5, 11, 1), StampOf(2024, 5, 10, 23)), 2);
  EXPECT_EQ(HoursBetweenHourStamps(StampOf(2024, 5, 10, 23), StampOf(2024, 5, 11, 1)), -2);
}

}  // namespace
}  // namespace NSquemot
