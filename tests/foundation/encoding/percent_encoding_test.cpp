/*
 * Checks percent encoding and decoding for byte strings and UTF-16 texts. The helpers call each
 * encoder twice, first without a buffer to get the length and then to write, and require both
 * counts to agree. The decoders work in place, so the tests give them copies and keep the original
 * for the failure message.
 */
#include "foundation/encoding/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// The explicit length means no terminator is written or counted, so the buffer is exactly as long
// as the result.
std::string EncodeBytes(const std::string& text, const char* kept_set) {
  const int64_t length = UrlEncodeTo(text.data(), nullptr, static_cast<int64_t>(text.size()), kept_set);
  std::string out(static_cast<size_t>(length), '#');
  EXPECT_EQ(UrlEncodeTo(text.data(), out.data(), static_cast<int64_t>(text.size()), kept_set), length);
  return out;
}

// With -1 the text is read up to its terminator, which is copied as well; the buffer therefore
// needs one unit more than the returned count.
std::string EncodeWide(const std::u16string& text) {
  const int64_t count = UrlEncodeToW(text.c_str(), nullptr, -1);
  std::u16string out(static_cast<size_t>(count) + 1, u'#');
  EXPECT_EQ(UrlEncodeToW(text.c_str(), out.data(), -1), count);
  EXPECT_EQ(out.back(), u'\0');  // the terminator is copied and not counted
  out.pop_back();
  return ToUtf8(out);
}

// Expected texts from Python's urllib.parse.quote(s, safe='').
TEST(PercentEncoding, EncodesUtf8BytesOutsideTheUnreservedSet) {
  struct Case {
    const char* utf8;
    const char* expected;
  } const cases[] = {
      {"a b/\xC3\xA9", "a%20b%2F%C3%A9"},
      {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88",
       "P%C5%99%C3%ADli%C5%A1%20%C5%BElu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88"},
      {"~-._!*'()", "~-._%21%2A%27%28%29"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBytes(c.utf8, kUrlUnreservedSet), c.expected) << c.utf8;
    EXPECT_EQ(EncodeWide(ToUtf16(c.utf8)), c.expected) << c.utf8;
  }
}

// Nothing is kept implicitly: with the set "/ " even letters are escaped, so "a" becomes "%61". A
// zero byte inside an explicit length is encoded like any other.
TEST(PercentEncoding, ByteEncoderHonoursAnyKeptSet) {
  EXPECT_EQ(EncodeBytes("a/b c", "/ "), "%61/%62 %63");
  EXPECT_EQ(EncodeBytes("a/b c", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/"), "a/b%20c");
  EXPECT_EQ(EncodeBytes(std::string("a\0b", 3), kUrlUnreservedSet), "a%00b");

  char out[16];
  EXPECT_EQ(UrlEncodeTo("a b", out, -1, kUrlUnreservedSet), 5);
  EXPECT_STREQ(out, "a%20b");
}

// Half a surrogate pair has no UTF-8 form, so U+FFFD is encoded in its place as EF BF BD.
TEST(PercentEncoding, WideEncoderWritesLoneSurrogateAsReplacement) {
  const std::u16string text{u'a', char16_t(0xD800), u'b'};
  std::u16string out(32, u'#');
  const int64_t count = UrlEncodeToW(text.data(), out.data(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(ToUtf8(out.substr(0, static_cast<size_t>(count))), "a%EF%BF%BDb");
}

// The count is 0 for a bad escape and for an empty text alike, so the count alone cannot tell the
// two apart. A plus decodes to a space.
TEST(PercentEncoding, DecodesBytesInPlace) {
  struct Case {
    std::string text;
    int64_t length;
    std::string expected;  // empty with length 0: a bad escape
  } const cases[] = {
      {"a+b%2f", 4, "a b/"}, {"%C3%A9x", 3, "\xC3\xA9x"}, {"%4", 0, ""}, {"%zz", 0, ""}, {"ab%4", 0, ""}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(UrlDecodeInPlace(text.data(), -1), c.length) << c.text;
    if (c.length) {
      // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
      EXPECT_EQ(std::string(text.c_str()), c.expected) << c.text;
    }

    std::string counted = c.text;
    EXPECT_EQ(UrlDecodeInPlace(counted.data(), static_cast<int64_t>(counted.size())), c.length) << c.text;
  }
  // An escape cut off by the explicit length is bad even when digits follow.
  std::string cut = "ab%41";
  EXPECT_EQ(UrlDecodeInPlace(cut.data(), 4), 0);
}

// Escapes are collected as UTF-8 bytes before conversion. Malformed sequences become U+FFFD and
// decoding goes on: "%E2%82" gives two of them, "%C3x" one and then the x. An incomplete or
// non-hex escape fails the whole text instead.
TEST(PercentEncoding, DecodesWideEscapesAsUtf8) {
  struct Case {
    std::u16string text;
    std::u16string expected;
    bool bad;
  } const cases[] = {
      {u"%C3%A9", u"\u00E9", false},
      {u"a+%C4%8D%20b", u"a \u010D b", false},
      {u"%F0%9F%98%80!", u"\U0001F600!", false},
      {u"\u010D%2B", u"\u010D+", false},
      {u"%C3x", u"\uFFFDx", false},
      {u"%E2%82", u"\uFFFD\uFFFD", false},
      {u"%FF%C3%A9", u"\uFFFD\u00E9", false},
      {u"%C0%AF", u"\uFFFD\uFFFD", false},
      {u"ab%4", u"", true},
      {u"%C3%Z9", u"", true},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    const int64_t count = UrlDecodeInPlaceW(text.data());
    if (c.bad) {
      EXPECT_EQ(count, 0) << ToUtf8(c.text);
    } else {
      // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
      EXPECT_EQ(std::u16string(text.c_str()), c.expected) << ToUtf8(c.text);
      // Counted in UTF-16 units, so the emoji followed by "!" gives 3.
      EXPECT_EQ(count, static_cast<int64_t>(c.expected.size())) << ToUtf8(c.text);
    }
    std::u16string object = c.text;
    UrlDecodeWString(object);
    // A bad escape leaves the string object empty, which is why those cases expect u"".
    EXPECT_EQ(object, c.expected) << ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace NSquemot
