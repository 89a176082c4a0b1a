#include "certificates/keys/asn1_time.h"

#include <cstring>

namespace vantorel {

namespace {

// The number of `width` decimal digits at `text`; -1 when one is not a digit.
int Digits(const unsigned char* text, int width) {
  int value = 0;
  for (int i = 0; i < width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

int64_t Asn1TimeToTime(const ASN1_TIME* time, std::tm* fields) {
  if (time == nullptr) return 0;
  const unsigned char* text = ASN1_STRING_get0_data(time);
  const int length = ASN1_STRING_length(time);
  const int type = ASN1_STRING_type(time);
  int year_width = 0;
  if (type == V_ASN1_UTCTIME) {
    year_width = 2;
  } else if (type == V_ASN1_GENERALIZEDTIME) {
    year_width = 4;
  } else {
    return 0;
  }
  if (text == nullptr || length < year_width + 10) return 0;
  int values[6];
  values[0] = Digits(text, year_width);
  // Month, day, hour, minute and second: two digits each after the year.
  const unsigned char* field = text + year_width;
  for (int i = 1; i < 6; ++i, field += 2) values[i] = Digits(field, 2);
  for (const int value : values) {
    if (value < 0) return 0;
  }
  int year = values[0];
  if (year_width == 2) year += year < 70 ? 2000 : 1900;

  std::tm broken_down;
  std::memset(&broken_down, 0, sizeof broken_down);
  broken_down.tm_year = year - 1900;
  broken_down.tm_mon = values[1] - 1;
  broken_down.tm_mday = values[2];
  broken_down.tm_hour = values[3];
  broken_down.tm_min = values[4];
  broken_down.tm_sec = values[5];
  const std::tm asked = broken_down;
  const time_t stamp = timegm(&broken_down);
  // timegm carries fields that are out of range into the next ones (the
  // 30th of February becomes a day of March): such a time is malformed.
  if (broken_down.tm_year != asked.tm_year || broken_down.tm_mon != asked.tm_mon ||
      broken_down.tm_mday != asked.tm_mday || broken_down.tm_hour != asked.tm_hour ||
      broken_down.tm_min != asked.tm_min || broken_down.tm_sec != asked.tm_sec) {
    return 0;
  }
  if (fields != nullptr) *fields = broken_down;
  return stamp;
}

}  // namespace vantorel
