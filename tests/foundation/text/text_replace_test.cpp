/*
 * Checks replacing, removing, padding and escaping of characters. ReplaceAllW builds its result in
 * a new array, while the byte functions and the padding work inside the caller's buffer, which
 * must have room for any growth. Counts of -1 mean zero-terminated input, and returned lengths
 * leave out the terminator.
 */
#include "foundation/text/text_replace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace NSquemot {
namespace {

TEST(TextReplace, ReplaceAllW) {
  // A result is searched again when the replacement does not contain the searched text: "aabb"
  // becomes "aab", then "aa". When it does contain it, each original occurrence is replaced once,
  // so "xax" ends as "xaax".
  const struct {
    std::u16string text, find, replacement;
    std::ptrdiff_t expected_count;  // kNoOccurrence: out stays untouched
    std::u16string expected;
  } cases[] = {
      {u"aabb", u"ab", u"a", 2, u"aa"},  // a replacement forms a new occurrence
      {u"abc", u"q", u"x", kNoOccurrence, u""},
      {u"ab", u"ab", u"", 0, u""},  // empty result, told apart from no occurrence
      {u"a.b.c", u".", u"::", 7, u"a::b::c"},
      {u"\u010Dx\u010D", u"\u010D", u"\u0161", 3, u"\u0161x\u0161"},
      // The replacement holds the searched text: inserted once, no endless loop.
      {u"xax", u"a", u"aa", 4, u"xaax"},
      {u"%s-%s", u"%s", u"<%s>", 9, u"<%s>-<%s>"},
      {u"aaa", u"a", u"ba", 6, u"bababa"},
      {u"abc", u"", u"x", kNoOccurrence, u""},
  };
  for (const auto& c : cases) {
    // Gives out a known address beforehand, so an unchanged pointer proves that nothing was
    // assigned. Later the old address is just compared, never read.
    auto sentinel = std::make_unique<char16_t[]>(1);
    const char16_t* before = sentinel.get();
    std::unique_ptr<char16_t[]> out = std::move(sentinel);
    const std::ptrdiff_t count = ReplaceAllW(c.text.data(), static_cast<std::ptrdiff_t>(c.text.size()), c.find.data(),
                                             static_cast<std::ptrdiff_t>(c.find.size()), c.replacement.data(),
                                             static_cast<std::ptrdiff_t>(c.replacement.size()), out);
    EXPECT_EQ(count, c.expected_count);
    if (count == kNoOccurrence) {
      EXPECT_EQ(out.get(), before) << "out must stay untouched";
    } else {
      ASSERT_NE(out.get(), before);
      // Holds for the empty result as well: a count of 0 still comes with an array, unlike
      // kNoOccurrence.
      ASSERT_NE(out.get(), nullptr);
      EXPECT_EQ(std::u16string(out.get(), static_cast<std::size_t>(count)), c.expected);
    }
  }
}

TEST(TextReplace, ReplaceAllWWithZeroTerminatedCounts) {
  std::unique_ptr<char16_t[]> out;
  EXPECT_EQ(ReplaceAllW(u"a-b", -1, u"-", -1, u"+", -1, out), 3);
  EXPECT_EQ(std::u16string(out.get(), 3), u"a+b");
}

TEST(TextReplace, BytesInPlace) {
  char text[] = "a/b\\c:d";
  EXPECT_STREQ(ReplaceCharsInSet(text, -1, "/\\:", -1, '_'), "a_b_c_d");
  char limited[] = "a/b/c";
  // The first 3 bytes are "a/b", so the slash at index 3 stays.
  EXPECT_STREQ(ReplaceCharsInSet(limited, 3, "/", 1, '_'), "a_b/c");

  char removed[] = "a-b_c-";
  EXPECT_STREQ(RemoveCharsInSet(removed, "-_"), "abc");

  const struct {
    std::string buffer;
    char byte;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a'b'c", '\'', "''", "a''b''c"},  // scanning resumes after the inserted text
      {"a&b", '&', "&amp;", "a&amp;b"},
      {"xyz", 'q', "QQ", "xyz"},
      {"a,b,", ',', "", "ab"},
  };
  for (const auto& c : cases) {
    // Larger than any source text, because the replacement grows in place: "a&b" takes 3 bytes
    // before and 7 after.
    char buffer[32] = {};
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the buffer starts zeroed
    std::memcpy(buffer, c.buffer.data(), c.buffer.size());
    const std::size_t length =
        ReplaceCharWithText(buffer, static_cast<std::ptrdiff_t>(c.buffer.size()), c.byte, c.text.data(), c.text.size());
    EXPECT_EQ(std::string(buffer, length), c.expected);
  }
  char terminated[16] = "1,2";
  // One byte out and two in turn length 3 into 4.
  EXPECT_EQ(ReplaceCharWithText(terminated, -1, ',', ", ", 2), 4u);
  EXPECT_STREQ(terminated, "1, 2");
}

TEST(TextReplace, PadLeftZerosW) {
  const struct {
    std::size_t width;
    std::u16string text, expected;
  } cases[] = {
      {4, u"7", u"0007"},
      {4, u"12345", u"12345"},
      {4, u"1234", u"1234"},
      {3, u"", u"000"},
  };
  for (const auto& c : cases) {
    // Needs room for the wider of text and width plus a terminator; here that is "12345" with 6
    // units. Text longer than the width is left whole, not cut.
    char16_t buffer[8] = {};
    std::copy(c.text.begin(), c.text.end(), buffer);
    EXPECT_EQ(std::u16string(PadLeftZerosW(c.width, buffer)), c.expected);
  }
}

TEST(TextReplace, EscapeRegexChars) {
  // Fixes which characters gain a backslash: "[" does and "]" does not, and a backslash is itself
  // doubled, so "c:\\x" grows from 4 characters to 5.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"a.b[1]", "a\\.b\\[1]"},
      {"c:\\x", "c:\\\\x"},
      {"*?|]", "*?|]"},
      {"^(a+){2}$", "\\^\\(a\\+\\)\\{2\\}\\$"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string narrow = c.text;
    EXPECT_EQ(EscapeRegexChars(narrow), c.expected);
    // Copying char by char is a correct widening here because the table holds ASCII alone.
    std::u16string wide(c.text.begin(), c.text.end());
    EXPECT_EQ(EscapeRegexCharsWide(wide), std::u16string(c.expected.begin(), c.expected.end()));
  }
}

}  // namespace
}  // namespace NSquemot
