/*
 * Checks what a typed field value holds after it takes a number, a bool, a timestamp or a text.
 * One test runs five sources against a table of targets by index, so the expected texts of each
 * row must keep the order of that table. The others cover zero, null and NaN cases and a locale
 * with a decimal comma. Time zone and locale belong to the whole process, so each is set before
 * the values it should affect.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "documents/field_value_types.h"
#include "documents/typed_field_value.h"
#include "local_time_zone.h"
#include "temporary_directory.h"
#include "value_fixture.h"

namespace vantorel {
namespace {

using test_support::TextOf;
using test_support::ValueFixture;
using Shape = ValueFixture::Shape;

// 2024-03-31 03:00:00 CEST, the first second of summer time in Prague; one
// second earlier it is 01:59:59 CET.
constexpr int64_t kSummerStart = 1711846800;

// Gives two lower-case digits per byte in memory order, high half first, so the bytes 0x90 0xb5
// become "90b5". The unsigned type keeps the shifted index within 0 to 15.
std::string HexOf(const void* data, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < count; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0F];
  }
  return hex;
}

struct Target {
  const char* name;
  Shape shape;
};

// A new target goes before the unsupported one and needs a text at the same index in each row. The
// unsupported type stays last because the rows hold ten texts for these eleven targets.
const Target kTargets[] = {
    {"date", Shape{data_type::kDate}},
    {"time", Shape{data_type::kTime}},
    {"datetime", Shape{data_type::kDateTime}},
    {"numb(10,2)", Shape{data_type::kNumb, 10, 2}},
    {"num-key", Shape{data_type::kNumKey}},
    {"bool", Shape{data_type::kBool}},
    {"sbin(8)", Shape{data_type::kSizedBin, 8}},
    {"text", Shape{data_type::kText}},
    {"char(24)", Shape{data_type::kChar, 24}},
    {"char(4)", Shape{data_type::kChar, 4}},
    {"unsupported", Shape{ValueFixture::kUnsupportedType}},
};

// The printed result per target, "-" for a refused conversion.
struct SourceRow {
  const char* name;
  // A plain function pointer takes lambdas without captures, which is why the lambdas below repeat
  // their constants instead of using the locals of the test.
  bool (*convert)(FieldValue& value);
  std::vector<std::string> printed;  // in the order of kTargets
};

TEST(FieldValueConversionTest, EveryTargetFromEverySourceInPragueTime) {
  NSquemot::LocalTimeZone zone("Europe/Prague");
  // 1711846799.5 must be cut to 1711846799, which is 01:59:59; rounding up would give 1711846800
  // and jump to 03:00:00.
  const double half_before = static_cast<double>(kSummerStart) - 0.5;
  const ValueTimestamp stamp{2024, 3, 31, 3, 0, 0, 250000000};
  std::array<unsigned char, 8> double_bytes{};
  std::memcpy(double_bytes.data(), &half_before, sizeof(half_before));
  // The binary target takes the source's own bytes: 1711846800 is 0x6608b590, so a little-endian
  // host stores 90 b5 08 66 and four zero bytes. char(4) keeps the first four characters of a
  // number, yet a bool becomes "1" there although "true" would fit.
  const SourceRow rows[] = {
      {"int64 at the switch",
       [](FieldValue& v) { return v.ConvertFromInt64(kSummerStart); },
       {"2024-03-31", "03:00:00", "2024-03-31T03:00:00", "1711846800.00", "1711846800", "true", "90b5086600000000",
        "1711846800", "1711846800", "1711"}},
      {"int64 a second before",
       [](FieldValue& v) { return v.ConvertFromInt64(kSummerStart - 1); },
       {"2024-03-31", "01:59:59", "2024-03-31T01:59:59", "1711846799.00", "1711846799", "true", "8fb5086600000000",
        "1711846799", "1711846799", "1711"}},
      {"double, truncated",
       [](FieldValue& v) { return v.ConvertFromDouble(static_cast<double>(kSummerStart) - 0.5); },
       {"2024-03-31", "01:59:59", "2024-03-31T01:59:59", "1711846799.50", "1711846799", "true",
        HexOf(double_bytes.data(), 8), "1711846799.500000", "1711846799.500000", "1711"}},
      {"bool",
       [](FieldValue& v) { return v.ConvertFromBool(true); },
       {"-", "-", "-", "1.00", "1", "true", "0100000000000000", "true", "true", "1"}},
      {"timestamp",
       [](FieldValue& v) {
         return v.ConvertFromTimestamp(ValueTimestamp{2024, 3, 31, 3, 0, 0, 250000000});
       },
       {"2024-03-31", "03:00:00.250", "2024-03-31T03:00:00.250", "1711846800.00", "1711846800", "true",
        HexOf(&stamp, 8), "2024-03-31 03:00:00.250", "2024-03-31 03:00:00.250", "2024"}},
  };
  for (const SourceRow& row : rows) {
    for (size_t i = 0; i < std::size(kTargets); ++i) {
      SCOPED_TRACE(std::string(row.name) + " to " + kTargets[i].name);
      ValueFixture fixture;
      auto value = fixture.Value(kTargets[i].shape);
      const bool expected_ok = i < row.printed.size() && row.printed[i] != "-";
      EXPECT_EQ(row.convert(*value), expected_ok);
      if (i < row.printed.size()) {
        EXPECT_EQ(TextOf(*value), expected_ok ? row.printed[i] : std::string("<null>"));
      } else {
        EXPECT_TRUE(value->IsNull()) << "unsupported types take nothing";
      }
      // A time value also carries a date, which its text does not show; conversions put 1970-01-01
      // there even when the source is in 2024.
      if (kTargets[i].shape.type == data_type::kTime && expected_ok) {
        const ValueTimestamp& t = *value->TimestampPointer();
        EXPECT_EQ((ValueDate{t.year, t.month, t.day}), (ValueDate{1970, 1, 1}));
      }
    }
  }
}

TEST(FieldValueConversionTest, BoolTextsFollowTheLengthAndTimestampsTheirZeroForms) {
  ValueFixture fixture;
  auto short_char = fixture.Value(Shape{data_type::kChar, 4});
  ASSERT_TRUE(short_char->ConvertFromBool(false));
  EXPECT_TRUE(short_char->EqualsText(u"0"));
  // The raw buffer shows what EqualsText passes over: char(4) holds "0" plus three spaces, ended
  // by a zero unit.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(short_char->TextPointer())), u"0   ");
  auto long_char = fixture.Value(Shape{data_type::kChar, 10});
  ASSERT_TRUE(long_char->ConvertFromBool(false));
  EXPECT_TRUE(long_char->EqualsText(u"false"));

  auto flag = fixture.Value(Shape{data_type::kBool});
  ASSERT_TRUE(flag->ConvertFromTimestamp(ValueTimestamp{1970, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(TextOf(*flag), "false");
  // One millisecond past the epoch already counts as true, so the fraction takes part in the test
  // for zero.
  ASSERT_TRUE(flag->ConvertFromTimestamp(ValueTimestamp{1970, 1, 1, 0, 0, 0, 1000000}));
  EXPECT_EQ(TextOf(*flag), "true");
  ASSERT_TRUE(flag->ConvertFromTimestamp(ValueTimestamp{}));
  EXPECT_EQ(TextOf(*flag), "false");
  // A default-made timestamp becomes null where the column allows null, and false where it does
  // not.
  auto nullable = fixture.Value(Shape{data_type::kBool, 0, 0, true});
  ASSERT_TRUE(nullable->ConvertFromTimestamp(ValueTimestamp{}));
  EXPECT_TRUE(nullable->IsNull());
  ASSERT_TRUE(flag->ConvertFromDouble(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(TextOf(*flag), "true") << "NaN is not zero";
  auto date = fixture.Value(Shape{data_type::kDate});
  EXPECT_FALSE(date->ConvertFromDouble(1e300)) << "no 64-bit count of seconds";
  EXPECT_TRUE(date->IsNull());
}

// A Czech locale writes a decimal comma; values must not care.
class CzechLocale {
 public:
  // Tries the installed locale first and builds one otherwise. LOCPATH has to be set before the
  // second setlocale call, which looks there for the new files. If either step fails, active_
  // stays false and the test stops on it.
  CzechLocale() {
    if (std::setlocale(LC_ALL, "cs_CZ.UTF-8") == nullptr) {
      // Built from the system's locale sources into a folder of our own.
      const std::string command = "localedef -i cs_CZ -f UTF-8 " + directory_.path() + "/cs_CZ.UTF-8 2>/dev/null";
      if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", directory_.path().c_str(), 1);
        active_ = std::setlocale(LC_ALL, "cs_CZ.UTF-8") != nullptr;
      }
    } else {
      active_ = true;
    }
  }
  // Runs before directory_ is destroyed, so the process is back on the "C" locale while the folder
  // still exists.
  ~CzechLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  CzechLocale(const CzechLocale&) = delete;
  CzechLocale& operator=(const CzechLocale&) = delete;
  bool active() const { return active_; }

 private:
  vantorel::test_support::TemporaryDirectory directory_;
  bool active_ = false;
};

TEST(FieldValueConversionTest, NumbersReadAndPrintTheSameUnderACzechLocale) {
  CzechLocale locale;
  ASSERT_TRUE(locale.active()) << "cs_CZ.UTF-8 could not be made";
  char decimal[8] = {};
  std::snprintf(decimal, sizeof(decimal), "%.1f", 1.5);
  // Without this check the later expectations would also pass under a locale with a decimal point
  // and prove nothing.
  ASSERT_STREQ(decimal, "1,5") << "the locale is in force";
  ValueFixture fixture;
  auto money = fixture.Value(Shape{data_type::kNumb, 10, 2});
  ASSERT_TRUE(money->Parse(u"1234.5"));
  EXPECT_EQ(money->GetDouble(), 1234.5);
  EXPECT_EQ(TextOf(*money), "1234.50");
  ASSERT_TRUE(money->ParseQString(QStringLiteral("-0.25"), false));
  EXPECT_EQ(TextOf(*money), "-0.25");
  auto text = fixture.Value(Shape{data_type::kVarc, 30});
  ASSERT_TRUE(text->ConvertFromDouble(2.5));
  EXPECT_EQ(TextOf(*text), "2.500000");
  auto stamp = fixture.Value(Shape{data_type::kTime});
  ASSERT_TRUE(stamp->Parse(u"10:11:12.5"));
  EXPECT_EQ(TextOf(*stamp), "10:11:12.500");
}

}  // namespace
}  // namespace vantorel
