/*
 * Converts between UTF-8 and UTF-16 in both directions, then feeds each direction malformed input.
 * Errors don't stop a conversion: U+FFFD takes the place of what can't be decoded, and the valid
 * text around it is kept.
 */
#include "foundation/text/utf.h"

#include <gtest/gtest.h>

namespace NSquemot {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, ValidTextRoundTrips) {
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"czech", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", u"\u017Elu\u0165ou\u010Dk\u00FD"},
      {"bmp three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"astral pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.name;
  }
}

TEST(Utf, MalformedInputBecomesReplacementCharacter) {
  // Each undecodable byte yields its own U+FFFD, so the three bytes of an encoded surrogate give
  // three.
  const Utf8Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFFx", u"\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacter) {
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToUtf8(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace NSquemot
