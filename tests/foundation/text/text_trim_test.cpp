/*
 * Runs the trimming, collapsing and comment-cutting helpers over tables of inputs and expected
 * results, for narrow and UTF-16 text. The helpers take mutable text, so the loops copy a table
 * entry into a fresh string or buffer before calling them. What counts as white space differs
 * between helpers, and the tables pin that down, above all for U+00A0 and for bytes above 0x7F.
 */
#include "foundation/text/text_trim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace NSquemot {
namespace {

struct NarrowCase {
  std::string input;
  std::string expected;
};

TEST(TextTrim, StringObjects) {
  const struct {
    std::string input;
    std::string trimmed, left, right;
  } cases[] = {
      {"abc\r\n", "abc", "abc\r\n", "abc"},
      {" \t\v\f a b \n", "a b", "a b \n", " \t\v\f a b"},
      {"", "", "", ""},
      {" \r\n ", "", "", ""},
      // 0xC2 is not white space and stops the scan although 0xA0/space follow.
      {"\xC2 x", "\xC2 x", "\xC2 x", "\xC2 x"},
      {"x \xA0", "x \xA0", "x \xA0", "x \xA0"},
  };
  for (const auto& c : cases) {
    std::string both = c.input, left = c.input, right = c.input;
    EXPECT_EQ(Trim(both), c.trimmed) << c.input;
    EXPECT_EQ(TrimLeft(left), c.left) << c.input;
    EXPECT_EQ(TrimRight(right), c.right) << c.input;
  }

  std::u16string wide = u" \t\u00A0a\u00A0 \n";
  // TrimLeftW changes the string itself: the next expectation has no leading space or tab, so it
  // holds only after this call. U+00A0 survives at both ends.
  EXPECT_EQ(TrimLeftW(wide), u"\u00A0a\u00A0 \n");
  EXPECT_EQ(TrimRightW(wide), u"\u00A0a\u00A0");
}

TEST(TextTrim, CStringsWithSets) {
  const struct {
    const char* input;
    // Null selects white space, an empty set strips nothing, and otherwise the listed characters
    // are stripped.
    const char* set;
    const char* both;
    const char* left;
    const char* right;
  } cases[] = {
      {"  ab c\t", nullptr, "ab c", "ab c\t", "  ab c"},
      {"xyxabcyx", "xy", "abc", "abcyx", "xyxabc"},
      {"xyx", "xy", "", "", ""},
      {"abc", "", "abc", "abc", "abc"},
      {"", "x", "", "", ""},
  };
  for (const auto& c : cases) {
    char both[32], left[32], right[32];
    std::strcpy(both, c.input);
    std::strcpy(left, c.input);
    std::strcpy(right, c.input);
    EXPECT_STREQ(TrimCStr(both, c.set), c.both) << c.input;
    EXPECT_STREQ(TrimLeftCStr(left, c.set), c.left) << c.input;
    // A second call on the trimmed text must return the buffer's start. Had the first call only
    // returned a pointer past the stripped characters, "  ab c" would give left + 2 here.
    EXPECT_EQ(TrimLeftCStr(left, c.set), left) << "trimmed in place";
    EXPECT_STREQ(TrimRightCStr(right, c.set), c.right) << c.input;
  }
}

TEST(TextTrim, WideCStrings) {
  const struct {
    std::u16string input;
    const char16_t* set;
    std::u16string expected;
  } cases[] = {
      {u"ab \t\u00A0\u3000", nullptr, u"ab"},  // Unicode white space too
      {u"ab--+-", u"-+", u"ab"},
      {u"ab", u"-", u"ab"},
      {u"", nullptr, u""},
  };
  for (const auto& c : cases) {
    std::u16string buffer = c.input;
    EXPECT_EQ(std::u16string(TrimRightWCStr(buffer.data(), c.set)), c.expected);
  }

  const struct {
    std::u16string input, expected;
  } blanks[] = {
      {u"ab  ", u"ab"}, {u"   ", u" "}, {u"", u""}, {u"a\t ", u"a\t"}, {u" a", u" a"},
  };
  for (const auto& c : blanks) {
    // A tab is no blank for this helper, and the first character stays even if it is a space, so
    // three spaces become one.
    std::u16string buffer = c.input;
    EXPECT_EQ(std::u16string(TrimTrailingBlanksW(buffer.data())), c.expected);
  }
}

TEST(TextTrim, CollapseRemoveAndStrip) {
  const struct {
    std::u16string input, expected;
  } collapse[] = {
      {u" a \t\n b  ", u" a b "}, {u"a", u"a"}, {u"\r\n", u" "}, {u"a\u00A0\u00A0b", u"a\u00A0\u00A0b"}, {u"", u""},
  };
  for (const auto& c : collapse) {
    std::u16string text = c.input;
    // A run of white space shrinks to one space, at the ends of the text too.
    EXPECT_EQ(CollapseWhitespaceW(text), c.expected);
  }

  const NarrowCase remove[] = {{" a\tb\nc\rd\fe\vf ", "abcdef"}, {"\xC2\xA0", "\xC2\xA0"}, {"", ""}};
  for (const auto& c : remove) {
    std::string text = c.input;
    EXPECT_EQ(RemoveWhitespace(text), c.expected);
  }

  const NarrowCase strip[] = {{"a=1 # note # more", "a=1 "}, {"#all", ""}, {"none", "none"}};
  for (const auto& c : strip) {
    std::string text = c.input;
    // The cut is at the first '#', and the space before it remains.
    EXPECT_EQ(StripComment(text), c.expected);
  }
}

TEST(TextTrim, SkipWhitespace) {
  const std::string text = " \t\r\nx y";
  EXPECT_EQ(SkipWhitespace(text.data(), text.data() + text.size()), text.data() + 4);
  // The end pointer bounds the scan: "x y" follows, but a range of white space alone gives null.
  EXPECT_EQ(SkipWhitespace(text.data(), text.data() + 4), nullptr);
  EXPECT_EQ(SkipWhitespace(text.data(), text.data()), nullptr);
  const std::string high = " \xE9";
  EXPECT_EQ(SkipWhitespace(high.data(), high.data() + high.size()), high.data() + 1);
}

}  // namespace
}  // namespace NSquemot
