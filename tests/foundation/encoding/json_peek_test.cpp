/*
 * Checks a lightweight lookup of string values by name in JSON text, done without building a
 * document. JsonFindString() yields a pointer into the text and a length, and the two copying
 * functions are held to the same outcome for each case.
 */
#include "foundation/encoding/json_peek.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

TEST(JsonPeek, FindString) {
  const struct {
    const char* text;
    const char* name;
    const char* expected;  // null: absent
  } cases[] = {
      {R"({"token":"x","a":"b"})", "a", "b"},
      {R"({"a" : 5, "c":"d"})", "a", "c"},  // takes the next quoted text whatever it is
      {R"({"access_token":"abc","token_type":"Bearer"})", "token_type", "Bearer"},
      {R"({"a":""})", "a", ""},
      {R"({"a":"unterminated)", "a", nullptr},
      {R"({"a":)", "a", nullptr},
      {R"({"b":"x"})", "a", nullptr},
      {R"({"A":"x"})", "a", nullptr},  // names compare exactly
  };
  for (const auto& c : cases) {
    const char* value = nullptr;
    const std::ptrdiff_t length = JsonFindString(c.text, c.name, value);
    if (c.expected == nullptr) {
      EXPECT_EQ(length, -1) << c.text;
      EXPECT_EQ(JsonStringValueDup(c.text, c.name), nullptr) << c.text;
      EXPECT_EQ(JsonStringValueCopy(c.text, c.name, nullptr), -1) << c.text;
      continue;
    }
    ASSERT_GE(length, 0) << c.text;
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)), c.expected) << c.text;

    const auto dup = JsonStringValueDup(c.text, c.name);
    if (length == 0) {
      EXPECT_EQ(dup, nullptr) << "an empty value gives no copy";
    } else {
      EXPECT_STREQ(dup.get(), c.expected);
    }
    // Without a buffer the result is the size to allocate, terminator included, while with one it
    // is the length alone: "b" gives 2, then 1.
    EXPECT_EQ(JsonStringValueCopy(c.text, c.name, nullptr), length + 1);
    char buffer[32];
    EXPECT_EQ(JsonStringValueCopy(c.text, c.name, buffer), length);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(JsonPeek, LengthsAndLongNames) {
  const std::string text = R"({"ab":"1","a":"2"})";
  const char* value = nullptr;
  // The name length of 1 cuts "abc" to "a", which must not match the longer key "ab" standing
  // before it.
  EXPECT_EQ(JsonFindString(text.c_str(), "abc", value, -1, 1), 1);
  EXPECT_EQ(*value, '2');
  // The first 8 characters are {"ab":"1 and so leave out the closing quote.
  EXPECT_EQ(JsonFindString(text.c_str(), "ab", value, 8, -1), -1) << "the value lies past the length";

  // Names of up to 253 characters are searched for; one more and the result is -1 even though the
  // key is there.
  const std::string longest(253, 'n');
  const std::string too_long(254, 'n');
  const std::string named = "{\"" + longest + "\":\"v\"}";
  EXPECT_EQ(JsonFindString(named.c_str(), longest.c_str(), value), 1);
  EXPECT_EQ(JsonFindString(("{\"" + too_long + "\":\"v\"}").c_str(), too_long.c_str(), value), -1);
}

}  // namespace
}  // namespace NSquemot
