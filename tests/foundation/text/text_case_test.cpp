/*
 * Checks case-insensitive comparison, folding and searching for byte strings and their UTF-16
 * counterparts. Folding covers the ASCII letters alone, so accented letters match only themselves.
 * A length of -1 stands for text that runs to its terminator, while other lengths limit what is
 * looked at.
 */
#include "foundation/text/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

TEST(TextCase, CompareNoCase) {
  // The sign of the result gives the order and its size the 1-based place of the first difference:
  // "abc" and "abd" part at the third character, hence -3. The end of a shorter string counts as a
  // difference too, so "ab" against "abc" is also -3.
  const struct {
    const char* a;
    const char* b;
    std::ptrdiff_t n;
    int expected;
  } cases[] = {
      {"Abc", "aBC", -1, 0}, {"abc", "abd", -1, -3},   {"abd", "abc", -1, 3}, {"ab", "abc", -1, -3},
      {"abc", "ab", -1, 3},  {"abcX", "abcY", 3, 0},   {"x", "y", 0, 0},      {"", "", -1, 0},
      {"b", "A", -1, 1},     {"\xC9", "\xE9", -1, -1},  // É and é in Latin-1 do not fold
      {"\x80", "z", -1, 1},                             // high bytes order above ASCII
      {"[", "a", -1, -1},                               // '[' (0x5B) against 'a', not against 'A'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareNoCase(c.a, c.b, c.n), c.expected) << c.a << " vs " << c.b << " n=" << c.n;
  }

  const struct {
    const char16_t* a;
    const char16_t* b;
    std::ptrdiff_t n;
    int expected;
  } wide[] = {
      {u"Abc", u"aBC", -1, 0},  {u"abc", u"abd", -1, -3},       {u"ab", u"abc", -1, -3},
      {u"abcX", u"abcY", 3, 0}, {u"\u010C", u"\u010D", -1, -1},  // Č and č differ
      {u"\u00E9", u"z", -1, 1},
  };
  for (const auto& c : wide) EXPECT_EQ(CompareNoCaseW(c.a, c.b, c.n), c.expected);
}

TEST(TextCase, FoldingInPlace) {
  std::string narrow = "AbC\xC9z[";
  EXPECT_EQ(ToLower(narrow), "abc\xC9z[");
  std::u16string wide = u"AbC\u010Cz";
  EXPECT_EQ(ToLowerW(wide), u"abc\u010Cz");

  // Arrays rather than literals, since the functions write into their argument. The first call
  // folds two characters and leaves "CD" for the second.
  char partial[] = "ABCD";
  EXPECT_STREQ(ToLowerCStr(partial, 2), "abCD");
  EXPECT_STREQ(ToLowerCStr(partial), "abcd");
  char upper[] = "ab\xE9z";
  EXPECT_STREQ(ToUpperCStr(upper), "AB\xE9Z");
  char16_t units[] = u"XyZ\u010C";
  EXPECT_EQ(std::u16string(ToLowerWCStr(units)), u"xyz\u010C");

  EXPECT_TRUE(EqualsNoCase("Hello", "hELLO"));
  EXPECT_FALSE(EqualsNoCase("\xC9", "\xE9"));
  EXPECT_FALSE(EqualsNoCase("ab", "abc"));
}

TEST(TextCase, FindNoCase) {
  // Both lengths apply separately: with needle length 2, "cab" is searched as "ca", found at 2
  // within the first 4 bytes of "abcabc".
  const struct {
    const char* text;
    std::ptrdiff_t length;
    const char* needle;
    std::ptrdiff_t needle_length;
    std::ptrdiff_t expected;  // offset, -1 for none
  } cases[] = {
      {"Content-Type: x", -1, "content-type", -1, 0},
      {"a: TEXT/xml", -1, "text/", -1, 3},
      {"abc", -1, "", -1, 0},
      {"abc", -1, "abcd", -1, -1},
      {"abcabc", 4, "bc", -1, 1},
      {"abcabc", 4, "cab", 2, 2},
      {"abcab", 5, "CABX", 3, 2},
      {"xxab", 3, "ab", -1, -1},  // match would run past the given length
      {"\xC9t\xE9", -1, "\xE9T\xE9", -1, -1},
  };
  for (const auto& c : cases) {
    const char* found = FindNoCase(c.text, c.length, c.needle, c.needle_length);
    EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.expected) << c.text << " / " << c.needle;
  }

  const std::u16string text = u"P\u0158\u00CDLI\u0160 \u017Elu\u0165ou\u010Dk\u00FD";
  EXPECT_EQ(FindNoCaseW(text.data(), -1, u"LU\u0165", -1), text.data() + 8);
  EXPECT_EQ(FindNoCaseW(text.data(), -1, u"\u0159", -1), nullptr);  // Ř does not fold to ř
  // The first 3 units end just before "LI", which starts at offset 3.
  EXPECT_EQ(FindNoCaseW(text.data(), 3, u"li", -1), nullptr);
}

}  // namespace
}  // namespace NSquemot
