/*
 * Packs a local calendar hour into one 64-bit number and does arithmetic on it. The packed form is
 * not linear, so both arithmetic functions unpack to seconds, calculate there and, for a new
 * stamp, pack again through MakeHourStamp.
 */
#include "foundation/time/hour_stamp.h"

namespace NSquemot {
namespace {

constexpr HourStamp kStampMark = 0x7F;
constexpr int64_t kSecondsPerHour = 3600;

unsigned Byte(HourStamp stamp, int index) { return static_cast<unsigned>((stamp >> (8 * index)) & 0xFF); }

// The instant of the stamp's hour, read as local time.
std::time_t StampToTime(HourStamp stamp) {
  // Minutes and seconds stay 0, so the result is the start of the hour. The weekday and
  // day-of-year bytes are left out because mktime ignores them on input.
  std::tm tm{};
  tm.tm_hour = static_cast<int>(Byte(stamp, 3));
  tm.tm_mday = static_cast<int>(Byte(stamp, 4));
  tm.tm_mon = static_cast<int>(Byte(stamp, 5));
  tm.tm_year = static_cast<int>(Byte(stamp, 6));
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

HourStamp TimeToStamp(std::time_t instant) {
  std::tm tm{};
  localtime_r(&instant, &tm);
  return MakeHourStamp(&tm);
}

}  // namespace

HourStamp MakeHourStamp(const std::tm* local) {
  std::tm now{};
  if (!local) {
    const std::time_t instant = std::time(nullptr);
    localtime_r(&instant, &now);
    local = &now;
  }
  // Each part is widened to 64 bits before its shift, since shifting an int by 32 or more is
  // undefined. Hour 13 lands as 0x0D in byte 3.
  return HourStamp(static_cast<uint16_t>(local->tm_yday)) | HourStamp(local->tm_wday & 0xFF) << 16 |
         HourStamp(local->tm_hour & 0xFF) << 24 | HourStamp(local->tm_mday & 0xFF) << 32 |
         HourStamp(local->tm_mon & 0xFF) << 40 | HourStamp(local->tm_year & 0xFF) << 48 | kStampMark << 56;
}

HourStamp AddHoursToHourStamp(HourStamp stamp, int16_t hours) {
  // Going through seconds lets mktime and localtime_r carry days, months and years: hour 23 of 31
  // December plus 1 gives hour 0 of 1 January.
  return TimeToStamp(StampToTime(stamp) + static_cast<std::time_t>(hours) * kSecondsPerHour);
}

int64_t HoursBetweenHourStamps(HourStamp first, HourStamp second) {
  return static_cast<int64_t>(StampToTime(first) - StampToTime(second)) / kSecondsPerHour;
}

}  // namespace NSquemot
