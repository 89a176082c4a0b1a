#pragma once
// The packed local hour that keys the hourly statistics. Compared as
// numbers, stamps order chronologically; two stamps of one hour are equal.
//   byte 0-1 day of the year (0-365), 2 day of the week (0 = Sunday),
//   3 hour, 4 day of the month, 5 month (0-11), 6 year - 1900, 7 0x7F.
#include <cstdint>
#include <ctime>

namespace NSquemot {

using HourStamp = uint64_t;

// The stamp of a broken-down local time, or of now when `local` is null.
HourStamp MakeHourStamp(const std::tm* local);

// The stamp `hours` hours of real time later (earlier when negative).
HourStamp AddHoursToHourStamp(HourStamp stamp, int16_t hours);

// Whole hours from `second` to `first`, truncated towards zero.
int64_t HoursBetweenHourStamps(HourStamp first, HourStamp second);

}  // namespace NSquemot
