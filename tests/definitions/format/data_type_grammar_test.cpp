#include "definitions/format/data_type_grammar.h"

#include <gtest/gtest.h>

#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

// Values as the reader sees them: the text is lower-cased before it is read,
// so "Char(8)" arrives as "char(8)".
TEST(DataTypeGrammar, EveryRuleOfTheTable) {
  const struct {
    const char* text;
    std::uint8_t code;
    std::uint32_t length;
    std::uint16_t scale;
  } cases[] = {
      {"num-key", data_type::kNumKey, 0, 0},     {"char", data_type::kChar, 1, 0},
      {"varc", data_type::kVarc, 1, 0},          {"char(8)", data_type::kChar, 8, 0},
      {"varc(200)", data_type::kVarc, 200, 0},   {"numb(10,2)", data_type::kNumb, 12, 2},
      {"numb(10)", data_type::kNumb, 10, 0},     {"curr(15,4)", data_type::kCurr, 19, 4},
      {"curr(15)", data_type::kCurr, 15, 0},     {"date", data_type::kDate, 0, 0},
      {"time", data_type::kTime, 0, 0},          {"datetime", data_type::kDateTime, 0, 0},
      {"bool", data_type::kBool, 0, 0},          {"text", data_type::kText, 0, 0},
      {"text(4000)", data_type::kText, 4000, 0}, {"imag", data_type::kImag, 260, 0},
      {"file", data_type::kFile, 260, 0},        {"bin", data_type::kBin, 0, 0},
      {"sbin(16)", data_type::kSizedBin, 16, 0}, {"vbin(900)", data_type::kSizedBin, 900, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDataTypeText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->code, c.code) << c.text;
    EXPECT_EQ(parsed->length, c.length) << c.text;
    EXPECT_EQ(parsed->scale, c.scale) << c.text;
  }
}

// Prefix rules read their numbers like sscanf: the closing parenthesis is not
// checked, text after the numbers is ignored, blanks before a number are
// skipped; exact words must be the whole value.
TEST(DataTypeGrammar, PrefixAndExactMatching) {
  const struct {
    const char* text;
    std::uint8_t code;
    std::uint32_t length;
    std::uint16_t scale;
  } accepted[] = {
      {"char(20", data_type::kChar, 20, 0},     {"char(20)xyz", data_type::kChar, 20, 0},
      {"char( 20)", data_type::kChar, 20, 0},   {"char(+20)", data_type::kChar, 20, 0},
      {"char(0)", data_type::kChar, 0, 0},      {"numb(10, 2)", data_type::kNumb, 12, 2},
      {"numb(10,x)", data_type::kNumb, 10, 0},   // "%u,%hu" read one number
      {"numb(10 ,2)", data_type::kNumb, 10, 0},  // the comma must follow the digits
      {"numb(7,2,9)", data_type::kNumb, 9, 2},  {"text(5", data_type::kText, 5, 0},
  };
  for (const auto& c : accepted) {
    const auto parsed = ParseDataTypeText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->code, c.code) << c.text;
    EXPECT_EQ(parsed->length, c.length) << c.text;
    EXPECT_EQ(parsed->scale, c.scale) << c.text;
  }
  const char* refused[] = {
      "",      "numb(", "varc(x)", "char()", "numb",  "curr",  "sbin",   "vbin()", "char ",     " char",
      "char8", "dates", "Char(8)", "int",    "bool(", "imag(", "bin(8)", "text(",  "datetime ", "num_key",
  };
  for (const char* text : refused) EXPECT_FALSE(ParseDataTypeText(text)) << text;
}

// Lengths, precisions and scales that their 32- or 16-bit fields cannot hold
// are refused instead of wrapped.
TEST(DataTypeGrammar, RefusesNegativeAndTooLargeNumbers) {
  const struct {
    const char* text;
    bool accepted;
    std::uint32_t length;
    std::uint16_t scale;
  } cases[] = {
      {"varc(4294967295)", true, 4294967295u, 0},
      {"varc(4294967296)", false, 0, 0},
      {"varc(-1)", false, 0, 0},
      {"varc(-0)", true, 0, 0},
      {"sbin(99999999999999999999999)", false, 0, 0},
      {"numb(10,65535)", true, 65545, 65535},
      {"numb(10,65536)", false, 0, 0},
      {"numb(10,-2)", false, 0, 0},
      {"numb(-10,2)", false, 0, 0},
      {"numb(4294967290,5)", true, 4294967295u, 5},
      {"numb(4294967290,6)", false, 0, 0},  // P + S beyond 32 bits
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDataTypeText(c.text);
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->length, c.length) << c.text;
    EXPECT_EQ(parsed->scale, c.scale) << c.text;
  }
}

}  // namespace
}  // namespace vantorel
