/*
 * Checks searches that return a pointer into the given text, or null when nothing is found, and
 * one that copies a quoted value out. Tables turn the pointers into offsets, with -1 for null.
 * Ranges with explicit lengths may hold zero bytes, and a match must lie wholly inside them.
 */
#include "foundation/text/text_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace NSquemot {
namespace {

TEST(TextSearch, MemFind) {
  // Strings with explicit sizes keep the embedded zeros. In the third case the zero at 1 is
  // followed by "y", so the match is the one at 3.
  const struct {
    std::string range;
    std::string needle;
    std::ptrdiff_t expected;
  } cases[] = {
      {"abcabd", "abd", 3},
      {"aaab", "aab", 1},  // retries one byte after a partial match
      {std::string("x\0y\0z", 5), std::string("\0z", 2), 3},
      {"abc", "abc", 0},
      {"ab", "abc", -1},
      {"abc", "", 0},
      {"abc", "d", -1},
      {"", "a", -1},
  };
  for (const auto& c : cases) {
    const char* found = MemFind(c.range.data(), c.range.size(), c.needle.data(), c.needle.size());
    EXPECT_EQ(found == nullptr ? -1 : found - c.range.data(), c.expected) << c.range << " / " << c.needle;
  }

  const std::u16string wide = u"\u010Da\u010D\u010Db";
  EXPECT_EQ(MemFindW(wide.data(), wide.size(), u"\u010D\u010Db", 3), wide.data() + 2);
  // The needle would start at 3 and end at 4, one unit beyond the range.
  EXPECT_EQ(MemFindW(wide.data(), 4, u"\u010Db", 2), nullptr);
}

TEST(TextSearch, FindFirstOf) {
  // The earliest place in the text wins, not the order of the set: "=" at 3 comes before ";" at 9.
  // A set length of 1 leaves just ";", hence 9.
  const struct {
    const char* text;
    std::ptrdiff_t length;
    const char* set;
    std::ptrdiff_t set_length;
    std::ptrdiff_t expected;
  } cases[] = {
      {"key=value;x", -1, ";=", -1, 3},
      {"key=value;x", 3, ";=", -1, -1},
      {"key=value;x", -1, ";=", 1, 9},
      {"abc", -1, "", -1, -1},
  };
  for (const auto& c : cases) {
    const char* found = FindFirstOf(c.text, c.length, c.set, c.set_length);
    EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.expected) << c.text;
  }
  const char16_t* wide = u"a\u00E9b/c";
  EXPECT_EQ(FindFirstOfW(wide, -1, u"/\u00E9", -1), wide + 1);
  EXPECT_EQ(FindFirstOfW(wide, 1, u"/\u00E9", 2), nullptr);
}

TEST(TextSearch, CopyQuotedAfter) {
  // The size counts the terminator: "abcde" needs 6 bytes and fits, while "abcdef" needs 7, so its
  // length 6 is returned and nothing is written. A result not below the size therefore tells the
  // caller that no copy was made.
  const struct {
    const char* text;
    const char* pattern;
    std::size_t out_size;
    std::ptrdiff_t expected;
    const char* copied;  // null: buffer untouched
  } cases[] = {
      {"<a href=\"x.html\">", "href=\"", 16, 6, "x.html"},
      {"id=\"\" rest", "id=\"", 16, 0, ""},
      {"id=\"abc", "id=\"", 16, -1, nullptr},  // no closing quote
      {"nothing", "id=\"", 16, -1, nullptr},
      {"id=\"abcdef\"", "id=\"", 6, 6, nullptr},  // value does not fit
      {"id=\"abcde\"", "id=\"", 6, 5, "abcde"},
  };
  for (const auto& c : cases) {
    char out[16];
    std::strcpy(out, "untouched");
    EXPECT_EQ(CopyQuotedAfter(c.text, c.pattern, out, c.out_size), c.expected) << c.text;
    EXPECT_STREQ(out, c.copied == nullptr ? "untouched" : c.copied) << c.text;
  }
  // With no buffer the call still reports the length, which lets a caller size one first.
  EXPECT_EQ(CopyQuotedAfter("id=\"abc\"", "id=\"", nullptr, 0), 3);
}

}  // namespace
}  // namespace NSquemot
