#include "foundation/encoding/mime_words.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

// Expected texts of the decoded words from Python's email.header.decode_header.
TEST(MimeWords, DecodesWordsIntoUtf8) {
  struct Case {
    std::string text;
    std::string expected;
  } const cases[] = {
      {"=?utf-8?Q?a_b?= =?ISO-8859-2?B?6Q==?=", "a b\xC3\xA9"},
      {"=?windows-1252?Q?=80_x?=", "\xE2\x82\xAC x"},
      {"=?iso-8859-2?Q?P=F8=EDli=B9?=", "P\xC5\x99\xC3\xADli\xC5\xA1"},
      {"=?UTF-8?B?xb5sdcWlb3XEjWvDvQ==?=", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
      {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Re: =?utf-8?q?caf=C3=A9?= and more", "Re: caf\xC3\xA9 and more"},
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?a?= x =?utf-8?Q?b?=", "a x b"},
      {"=?utf-8?X?abc?= d", "=?utf-8?X?abc?= d"},
      {"=?utf-8?X?abc?= =?utf-8?Q?e?=", "=?utf-8?X?abc?= e"},
      // An unknown charset is read as windows-1250.
      {"=?x-unknown?Q?=9E?=", "\xC5\xBE"},
      // A word that holds the start of another one is left; the inner one is decoded.
      {"=?x?Q?=?utf-8?Q?y?=", "=?x?Q?y"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeMimeWords(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.expected) << c.text;
  }
}

TEST(MimeWords, BrokenWordsGiveNothing) {
  const char* const cases[] = {
      "x =?utf-8?q?y",      // no "?="
      "=?utf-8",            // no "?" after the charset
      "=?utf-8?Q",          // no "?" after the letter
      "=?utf-8?QQ?a?=",     // letter not followed by "?"
      "=?utf-8?B?\?=",      // no bytes (the escaped "?" keeps "??=" from reading as a trigraph)
      "=?utf-8?B?*?=",      // outside the alphabet
      "=?utf-8?Q?a=ZZb?=",  // invalid escape
  };
  for (const char* text : cases) EXPECT_FALSE(DecodeMimeWords(text).has_value()) << text;
}

TEST(MimeWords, DecodedTextLongerThanTheWordFitsAndStaysInBounds) {
  const std::string raw(300, '\x80');
  const auto decoded = DecodeMimeWords("=?windows-1252?Q?" + raw + "?=");
  ASSERT_TRUE(decoded.has_value());
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(*decoded, euros);
}

TEST(MimeWords, EncodesOnlyWhatNeedsIt) {
  struct Case {
    std::string text;
    const char* specials;
    std::string expected;
  } const cases[] = {
      {"Plain Text", "@<>", "Plain Text"},
      {"<a>", "@<>", "=?UTF-8?B?PGE+?="},
      {"<a>", nullptr, "<a>"},
      {"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", nullptr, "=?UTF-8?B?xb5sdcWlb3XEjWvDvQ==?="},
      {"", "@", ""},
  };
  for (const auto& c : cases) {
    const int64_t length = EncodeMimeWord(c.text.data(), static_cast<int64_t>(c.text.size()), nullptr, c.specials);
    std::string out(static_cast<size_t>(length), '#');
    EXPECT_EQ(EncodeMimeWord(c.text.data(), static_cast<int64_t>(c.text.size()), out.data(), c.specials), length);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  EXPECT_EQ(EncodeMimeWord("<a>", -1, nullptr, "<"), 10 + 4 + 2);
}

}  // namespace
}  // namespace NSquemot
