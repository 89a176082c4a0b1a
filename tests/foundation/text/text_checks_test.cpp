/*
 * Tests predicates over text and bytes: digits, zero bytes, parentheses, and whether a relative
 * path stays below its starting directory. Tables run the same input through the narrow and wide
 * forms where both exist, so the two must agree. Empty input passes the digit, zero and path
 * checks.
 */
#include "foundation/text/text_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

TEST(TextChecks, Digits) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"0123456789", true}, {"", true}, {"12a", false}, {"1 2", false}, {"1\xD9", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsAllDigits(c.text), c.expected) << c.text;
    // Widens byte by byte. Where char is signed, 0xD9 becomes 0xFFD9, which is no digit either.
    const std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(IsAllDigitsW(wide.data(), wide.data() + wide.size()), c.expected) << c.text;
  }
  // These are decimal digits in Unicode, yet the check accepts just '0' to '9'.
  const std::u16string arabic_indic = u"\u0661\u0662";
  EXPECT_FALSE(IsAllDigitsW(arabic_indic.data(), arabic_indic.data() + 2));

  const unsigned char zeros[5] = {};
  const unsigned char last[5] = {0, 0, 0, 0, 1};
  EXPECT_TRUE(IsAllZero(zeros, 5));
  // The nonzero byte sits at index 4, outside the first four.
  EXPECT_TRUE(IsAllZero(last, 4));
  EXPECT_FALSE(IsAllZero(last, 5));
  EXPECT_TRUE(IsAllZero(last, 0));
}

TEST(TextChecks, UnbalancedParentheses) {
  // With n = 10 the text is cut to "(SELECT a ", leaving one parenthesis open; n = 100 goes past
  // the end and takes the whole text. "a)(" has one of each and passes as balanced, whatever their
  // order.
  const struct {
    const char* text;
    int n;
    bool expected;
  } cases[] = {
      {"(a) WHERE x", -1, false},
      {"(SELECT a WHERE b)", 10, true},
      {"(SELECT a WHERE b)", 100, false},
      {"a)(", -1, false},
      {"", -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasUnbalancedParentheses(QString::fromLatin1(c.text), c.n), c.expected) << c.text;
  }
}

TEST(TextChecks, PathWithinRoot) {
  // Follows the depth segment by segment: it may return to 0 but not drop below. In
  // "a\\...\\..\\.." the "..." climbs as well, so the depth runs 1, 0, -1 and the path is refused.
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"a\\..\\b", true},
      {"..\\x", false},
      {"a\\..\\..", false},
      {"a\\..\\..\\b", false},  // final depth 0, but it went above the start
      {"a/../b", true},
      {"a/../../etc/passwd", false},  // the forward slash separates too
      {"a\\../..", false},
      {"\\x", false},  // rooted
      {"/etc/passwd", false},
      {"\\\\server\\share", false},
      {"C:\\x", false},
      {"c:x", false},
      {"", true},
      {".\\.\\a", true},
      {"a/./../../x", false},  // "." is no level to climb back from
      {"a//../../x", false},
      {"a/.//./b/../c", true},
      {"..x", false},  // a segment that begins with ".." climbs
      {"a\\...\\..\\..", false},
      {"x..y\\z", true},
      {"a\\b\\..\\..\\c", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathWithinRoot(c.path), c.expected) << c.path;
    const std::u16string wide(c.path, c.path + std::char_traits<char>::length(c.path));
    EXPECT_EQ(IsPathWithinRootW(wide.c_str()), c.expected) << c.path;
  }
  EXPECT_TRUE(IsPathWithinRoot(nullptr));
  EXPECT_TRUE(IsPathWithinRootW(nullptr));
}

}  // namespace
}  // namespace NSquemot
