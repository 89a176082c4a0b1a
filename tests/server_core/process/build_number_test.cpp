/*
 * Checks how ComputeBuildNumber turns a date such as "Apr  7 2024" into digits, refuses incomplete
 * dates and keeps within the caller's buffer.
 */
#include "server_core/process/build_number.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// The digits are the years since 2011, the month plus 12, the day less one in two digits and a
// final 0: "Apr  7 2024" gives 13, 16, 06 and 0.
TEST(BuildNumberTest, DerivesSevenDigitsFromTheBuildDate) {
  struct Case {
    const char* date;
    const char* build;
  };
  const Case cases[] = {
      {"Apr  7 2024", "1316060"}, {"Jan  1 2011", "013000"},   // year 0 and day 0 without padding of the year
      {"Dec 31 2030", "1924300"}, {"APR 17 2024", "1316160"},  // the month is read ignoring case
      {"Foo  5 2025", "1424040"},                              // an unknown month counts as December
      {"Oct 10 2026", "1522090"},
  };
  for (const Case& c : cases) {
    char build[kBuildNumberSize] = {};
    ASSERT_TRUE(ComputeBuildNumber(c.date, build)) << c.date;
    EXPECT_EQ(std::string(build), c.build) << c.date;
  }
}

TEST(BuildNumberTest, RefusesADateWithFewerThanThreeFields) {
  for (const char* date : {"", "Apr", "Apr 7", "Apr x 2024", static_cast<const char*>(nullptr)}) {
    // The marker text shows that a refused date leaves the caller's buffer untouched.
    char build[kBuildNumberSize] = "keep";
    EXPECT_FALSE(ComputeBuildNumber(date, build)) << (date ? date : "null");
    EXPECT_EQ(std::string(build), "keep");
  }
}

TEST(BuildNumberTest, AYearBeforeTheEpochStaysInsideTheBuffer) {
  char build[kBuildNumberSize] = {};
  ASSERT_TRUE(ComputeBuildNumber("Apr  7 1999", build));
  EXPECT_EQ(std::string(build).size(), kBuildNumberSize - 1);
}

}  // namespace
}  // namespace vantorel
