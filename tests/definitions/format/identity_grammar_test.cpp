#include "definitions/format/identity_grammar.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(IdentityGrammar, PlainAndConditionalIdentity) {
  const struct {
    const char* text;
    std::int64_t seed;
    std::int16_t step;
    const char* condition;  // null: plain identity
  } cases[] = {
      {"1,1", 1, 1, nullptr},
      {"1,1,", 1, 1, nullptr},  // a comma with nothing behind it
      {"1,1,x", 1, 1, "x"},
      {"100,10,typ", 100, 10, "typ"},
      {"1,1,a,b", 1, 1, "b"},  // the condition is what follows the last comma
      {"1,1,a,", 1, 1, nullptr},
      {"-5,-1", -5, -1, nullptr},
      {" 7, 3", 7, 3, nullptr},
      {"7,3x", 7, 3, nullptr},  // text after the step is ignored
      {"-9223372036854775808,32767", INT64_MIN, 32767, nullptr},
      {"9223372036854775807,-32768", INT64_MAX, -32768, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseIdentityText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->seed, c.seed) << c.text;
    EXPECT_EQ(parsed->step, c.step) << c.text;
    ASSERT_EQ(parsed->condition.has_value(), c.condition != nullptr) << c.text;
    if (c.condition != nullptr) {
      EXPECT_EQ(*parsed->condition, c.condition) << c.text;
    }
  }
}

// Without a comma or two numbers the value is malformed; step 0 would make
// the key allocator divide by zero; numbers beyond their 64- or 16-bit fields
// would wrap.
TEST(IdentityGrammar, RefusedValues) {
  const char* refused[] = {
      "5",
      "",
      "5,",
      ",5",
      "x,1",
      "1,x",
      "1 ,1",
      "1,0",
      "1,-0",
      "0,0,x",
      "9223372036854775808,1",
      "-9223372036854775809,1",
      "1,32768",
      "1,-32769",
      "1,65537",
  };
  for (const char* text : refused) EXPECT_FALSE(ParseIdentityText(text)) << text;
}

}  // namespace
}  // namespace vantorel
