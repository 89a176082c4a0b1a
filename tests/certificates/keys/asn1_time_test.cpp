/*
 * Checks the conversion of ASN.1 times into seconds since 1970 and into broken-down fields. Two
 * tables feed it strings built by Time(): well-formed ones must give both results, malformed ones
 * must give zero and leave the caller's fields as they were.
 */
#include "certificates/keys/asn1_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace vantorel {
namespace {

struct Asn1StringFree {
  void operator()(ASN1_STRING* text) const { ASN1_STRING_free(text); }
};

// A time of that type holding exactly `text`, checked or not.
std::unique_ptr<ASN1_STRING, Asn1StringFree> Time(int type, const char* text) {
  std::unique_ptr<ASN1_STRING, Asn1StringFree> time(ASN1_STRING_type_new(type));
  // ASN1_STRING_set copies the bytes without looking at their format, which is what lets the
  // malformed rows be built at all.
  EXPECT_EQ(ASN1_STRING_set(time.get(), text, static_cast<int>(std::strlen(text))), 1);
  return time;
}

TEST(Asn1TimeToTimeTest, ReadsUtcAndGeneralizedTimes) {
  struct Case {
    int type;
    const char* text;
    int64_t stamp;
    int year;   // from 1900
    int month;  // from 0
    int day, hour, minute, second;
  };
  // Two-digit years below 50 belong to 20xx and the others to 19xx, so 49 gives tm_year 149 and 70
  // gives 70. The last row is 2 to the power of 32, which a 32-bit result would turn into 0.
  const Case cases[] = {
      {V_ASN1_UTCTIME, "490615123456Z", 2507373296, 149, 5, 15, 12, 34, 56},
      {V_ASN1_UTCTIME, "700102030405Z", 97445, 70, 0, 2, 3, 4, 5},
      {V_ASN1_UTCTIME, "991231235959Z", 946684799, 99, 11, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "000229000000Z", 951782400, 100, 1, 29, 0, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "20490615123456Z", 2507373296, 149, 5, 15, 12, 34, 56},
      {V_ASN1_GENERALIZEDTIME, "21060207062816Z", 4294967296, 206, 1, 7, 6, 28, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm fields{};
    // The temporary from Time() lives until the end of the full expression, so the raw pointer
    // stays valid during the call.
    EXPECT_EQ(Asn1TimeToTime(Time(c.type, c.text).get(), &fields), c.stamp);
    EXPECT_EQ(fields.tm_year, c.year);
    EXPECT_EQ(fields.tm_mon, c.month);
    EXPECT_EQ(fields.tm_mday, c.day);
    EXPECT_EQ(fields.tm_hour, c.hour);
    EXPECT_EQ(fields.tm_min, c.minute);
    EXPECT_EQ(fields.tm_sec, c.second);
    // The fields are optional: a null pointer must give the same seconds.
    EXPECT_EQ(Asn1TimeToTime(Time(c.type, c.text).get(), nullptr), c.stamp);
  }
}

TEST(Asn1TimeToTimeTest, AMalformedTimeAnswersZero) {
  struct Case {
    int type;
    const char* text;
  };
  const Case cases[] = {
      {V_ASN1_UTCTIME, ""},
      {V_ASN1_UTCTIME, "4906151234"},             // no seconds
      {V_ASN1_UTCTIME, "49061512345xZ"},          // not a digit
      {V_ASN1_UTCTIME, " 9061512345 Z"},          // a space where a digit belongs
      {V_ASN1_UTCTIME, "491315123456Z"},          // month 13
      {V_ASN1_UTCTIME, "490230123456Z"},          // 30 February
      {V_ASN1_UTCTIME, "490615243456Z"},          // hour 24
      {V_ASN1_GENERALIZEDTIME, "490615123456Z"},  // a two-digit year in the four-digit form
      {V_ASN1_OCTET_STRING, "20490615123456Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm fields{};
    // A marker no row would produce, so any write to the year on failure shows up below.
    fields.tm_year = 77;
    EXPECT_EQ(Asn1TimeToTime(Time(c.type, c.text).get(), &fields), 0);
    EXPECT_EQ(fields.tm_year, 77);
  }
  EXPECT_EQ(Asn1TimeToTime(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace vantorel
