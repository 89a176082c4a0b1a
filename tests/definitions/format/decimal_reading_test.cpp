#include "definitions/format/decimal_reading.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(DecimalReading, AtoiSemantics) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"42", 42},
      {"  \t\n42", 42},
      {"+42", 42},
      {"-42", -42},
      {"42abc", 42},
      {"4 2", 4},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"- 4", 0},
      {"0x10", 0},
      {"007", 7},
      {"--1", 0},
      {"2147483648", 2147483648},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(AtoiValue(c.text), c.value) << c.text;
}

TEST(DecimalReading, ScanNumberRange) {
  const struct {
    const char* text;
    std::size_t from;
    std::int64_t min;
    std::int64_t max;
    NumberScan state;
    std::int64_t value;
    std::size_t next;
  } cases[] = {
      {"x(12)", 2, 0, 100, NumberScan::kRead, 12, 4},       {"x( 12)", 2, 0, 100, NumberScan::kRead, 12, 5},
      {"x(101)", 2, 0, 100, NumberScan::kOutOfRange, 0, 5}, {"x(-1)", 2, 0, 100, NumberScan::kOutOfRange, 0, 4},
      {"x(-0)", 2, 0, 100, NumberScan::kRead, 0, 4},        {"x(-1)", 2, -5, 100, NumberScan::kRead, -1, 4},
      {"x()", 2, 0, 100, NumberScan::kNone, 0, 0},          {"x(", 2, 0, 100, NumberScan::kNone, 0, 0},
      {"x(+)", 2, 0, 100, NumberScan::kNone, 0, 0},
  };
  for (const auto& c : cases) {
    const ScannedNumber scanned = ScanNumber(c.text, c.from, c.min, c.max);
    EXPECT_EQ(scanned.state, c.state) << c.text;
    EXPECT_EQ(scanned.value, c.value) << c.text;
    if (c.state != NumberScan::kNone) {
      EXPECT_EQ(scanned.next, c.next) << c.text;
    }
  }
}

}  // namespace
}  // namespace vantorel
