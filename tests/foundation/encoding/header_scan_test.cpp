/*
 * Runs the header scanners over pointer ranges and compares the results as offsets from the start
 * of the text. The bool argument picks which side of a line break is returned: true gives its
 * first byte, false the byte after it. FindLogicalLineEnd() has to agree with the first form of
 * FindHeaderLineEnd().
 */
#include "foundation/encoding/header_scan.h"

#include <gtest/gtest.h>

#include <string_view>

namespace NSquemot {
namespace {

// An opening quote that is never closed hides the blank line behind it, and a text that starts
// with the blank line gives no match.
TEST(HeaderScan, FindHeaderEndFindsTheBlankLine) {
  struct Case {
    std::string_view text;
    long start;  // offset of the blank line's first byte, -1 for none
    long after;
  } const cases[] = {
      {"A: b\r\n\r\nbody", 4, 8},
      {"A: b\n\nbody", 4, 6},
      {"A: b\r\rbody", 4, 6},
      {"A: b\n\r\n\rbody", 4, 8},
      {"A: b\r\nC: d\r\n\r\n", 10, 14},
      {"A: b\r\nC: d\r\n", -1, -1},
      {"\"A: b\r\n\r\n", -1, -1},
      {"\n\n", -1, -1},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    const char* begin = c.text.data();
    const char* end = begin + c.text.size();
    const char* start = FindHeaderEnd(begin, end, true);
    const char* after = FindHeaderEnd(begin, end, false);
    EXPECT_EQ(start ? start - begin : -1, c.start) << c.text;
    EXPECT_EQ(after ? after - begin : -1, c.after) << c.text;
  }
}

// Without a line end both forms return the end of the range. In "A: b\r\n c\r\nD: e" the break at
// 4 is followed by a space, so the line runs on to the break at 8.
TEST(HeaderScan, FindHeaderLineEndFollowsFoldedLines) {
  struct Case {
    std::string_view text;
    long start;
    long after;
    bool folded;
  } const cases[] = {
      {"A: b\r\nC: d", 4, 6, false}, {"A: b\r\n c\r\nD: e", 8, 10, true}, {"A: b\r\n\tc\n\nD", 8, 10, true},
      {"A: b", 4, 4, false},         {"A: b\nC: d", 9, 9, false},  // a single LF is not a line-break pair
      {"\"A\r\nB\r\nC", 8, 8, true}, {"A: b\r\n", 4, 6, false},
  };
  for (const auto& c : cases) {
    const char* begin = c.text.data();
    const char* end = begin + c.text.size();
    bool folded = false;
    EXPECT_EQ(FindHeaderLineEnd(begin, end, true, &folded) - begin, c.start) << c.text;
    EXPECT_EQ(folded, c.folded) << c.text;
    EXPECT_EQ(FindHeaderLineEnd(begin, end, false, nullptr) - begin, c.after) << c.text;
    EXPECT_EQ(FindLogicalLineEnd(begin, end) - begin, c.start) << c.text;
  }
}

}  // namespace
}  // namespace NSquemot
