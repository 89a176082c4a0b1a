/*
 * Runs the Base64 encoder and decoder, narrow and wide, against fixed texts in the standard and
 * URL-safe alphabets. The Encode helper asks for the length first, allocates it and expects the
 * encoder to write just that much, while the decoding table goes through both decoders. A result
 * of 0 means refusal, be it for a bad character, empty input or too small an output.
 */
#include "foundation/encoding/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NSquemot {
namespace {

std::string Encode(const std::string& bytes, bool url_safe, uint16_t line_length = 0) {
  // The separator counts as one character when lines are broken; a line length of 0 leaves the
  // text in one piece.
  const int64_t length =
      Base64EncodedLength(static_cast<int64_t>(bytes.size()), url_safe, line_length, line_length ? 1 : 0);
  std::string out(static_cast<size_t>(length), '#');
  const int64_t written =
      Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), out.data(), length, url_safe, line_length);
  EXPECT_EQ(written, length) << bytes;
  return out;
}

// Expected texts from Python's base64.b64encode / urlsafe_b64encode.
TEST(Base64, EncodesBothAlphabets) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url_safe;
  } const cases[] = {
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"abcd", "YWJjZA==", "YWJjZA"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF", "+Pn6+/z9/v8=", "-Pn6-_z9_v8"},
      {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88",
       "UMWZw61sacWhIMW+bHXFpW91xI1rw70ga8WvxYg=", "UMWZw61sacWhIMW-bHXFpW91xI1rw70ga8WvxYg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.bytes, false), c.standard);
    EXPECT_EQ(Encode(c.bytes, true), c.url_safe);
    std::u16string wide(std::string(c.standard).size(), u'#');
    // A capacity of -1 must not be taken as too small, so `wide` gets its full size beforehand.
    EXPECT_EQ(Base64EncodeW(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), wide.data(), -1),
              static_cast<int64_t>(wide.size()));
    EXPECT_EQ(wide, std::u16string(c.standard, c.standard + wide.size()));
  }
}

TEST(Base64, LineLengthAddsSeparatorAfterEveryFullLine) {
  // Four bytes make 8 characters, YWJjZA==, which fill two lines of 4; a separator after both
  // gives 10.
  EXPECT_EQ(Base64EncodedLength(4, false, 4, 1), 10);
  EXPECT_EQ(Encode("abcd", false, 4), "YWJj\nZA==\n");

  std::string bytes;
  for (int i = 0; i < 56; ++i) bytes.push_back(static_cast<char>(i));
  // Python: base64.b64encode(bytes(range(56))), 76 characters.
  EXPECT_EQ(Encode(bytes, false, 76), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc=\n");
  // The 56 bytes make 19 groups of 4, so 76 characters: a full line at 76 but short of 80, which
  // leaves the padding last.
  EXPECT_EQ(Encode(bytes, false, 80).back(), '=');
  // A line longer than the whole output gets no separator.
  EXPECT_EQ(Encode("abc", false, 65535), "YWJj");
  // Unpadded, the text has 6 characters and breaks into two lines of 3.
  EXPECT_EQ(Encode("abcd", true, 3), "YWJ\njZA\n");
}

TEST(Base64, EncodeRefusesEmptyInputAndSmallOutput) {
  char out[8] = {};
  EXPECT_EQ(Base64Encode("", 0, out, 8, false, 0), 0);
  EXPECT_EQ(Base64Encode("abcd", 4, out, 7, false, 0), 0);
  // Without an output buffer the encoder answers the size needed, even at capacity 0.
  EXPECT_EQ(Base64Encode("abcd", 4, nullptr, 0, false, 0), 8);
  EXPECT_EQ(Base64EncodeW("abc", 3, nullptr, 0), 4);
}

TEST(Base64, Decodes) {
  struct Case {
    std::string text;
    bool url_safe;
    int64_t out_size;
    std::string expected;  // empty: the decoder answers 0
  } const cases[] = {
      {"YWJj", false, -1, "abc"},   {"YW Jj\n", false, -1, "abc"},   {"YQ==", false, -1, "a"},
      {"Y=Q=", false, -1, "a"},     {"+/8=", false, -1, "\xFB\xFF"}, {"-_8", true, -1, "\xFB\xFF"},
      {"YWJjZA", true, -1, "abcd"}, {"YW*j", false, -1, ""},         {"a+b=", true, -1, ""},
      {"-_8", false, -1, ""},       {"YW\xC3\xA9j", false, -1, ""},  {"", false, -1, ""},
      {"YWJj", false, 2, ""},       {"YWJj", false, 3, "abc"},
  };
  for (const auto& c : cases) {
    // The extra element keeps data() usable for the empty text.
    std::vector<char> out(c.text.size() + 1);
    const int64_t n =
        Base64Decode(c.text.data(), static_cast<int64_t>(c.text.size()), out.data(), c.out_size, c.url_safe);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), c.expected) << c.text;

    // Where char is signed, the byte 0xC3 widens to 0xFFC3, so the accented row also tries a unit
    // far beyond ASCII.
    std::u16string wide(c.text.begin(), c.text.end());
    // The length -1 makes the decoder stop at the terminating zero, hence c_str().
    const int64_t m = Base64DecodeW(wide.c_str(), -1, out.data(), c.out_size, c.url_safe);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(m)), c.expected) << c.text;
  }
}

TEST(Base64, DecodeRejectsWideUnitsBeyondAscii) {
  const std::u16string text = u"YW\u0100j";
  char out[8];
  EXPECT_EQ(Base64DecodeW(text.data(), static_cast<int64_t>(text.size()), out, -1, false), 0);
  // The bound comes from the length alone, three quarters rounded down: 7 * 3 / 4 = 5. Padding is
  // not deducted.
  EXPECT_EQ(Base64DecodedLength(8), 6);
  EXPECT_EQ(Base64DecodedLength(7), 5);
}

}  // namespace
}  // namespace NSquemot
