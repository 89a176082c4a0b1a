/*
 * Checks hex encoding and decoding for narrow, UTF-16 and QString texts, feeding the same decoding
 * cases to all three variants so that they cannot drift apart.
 */
#include "foundation/encoding/hex_encoding.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

namespace NSquemot {
namespace {

TEST(HexEncoding, EncodesHighNibbleFirstInEitherCase) {
  const unsigned char bytes[] = {0x4A, 0x6B, 0x00, 0xFF};
  char out[10];
  // The filler shows what was written: the fourth argument asks for a terminator and the fifth for
  // upper case, so the last call leaves the '#' behind "4a".
  std::fill(std::begin(out), std::end(out), '#');
  EXPECT_EQ(HexEncode(bytes, 4, out, true, true), 8);
  EXPECT_STREQ(out, "4A6B00FF");

  char16_t wide[9];
  EXPECT_EQ(HexEncodeW(bytes, 4, wide, true, false), 8);
  EXPECT_EQ(std::u16string(wide), u"4a6b00ff");

  std::fill(std::begin(out), std::end(out), '#');
  HexEncode(bytes, 1, out, false, false);
  EXPECT_EQ(std::string(out, 3), "4a#");
}

// A non-digit in the first place of a pair ends the text, so "4a:" gives 1 byte and "zz" none. In
// the second place it is an error, as in "4g". A maximum of 0 means no limit.
TEST(HexEncoding, DecodesUntilFirstNonDigitOrFailsOnOddPair) {
  struct Case {
    const char* text;
    int64_t maximum;
    int64_t count;
    std::string bytes;
  } const cases[] = {
      {"4a6B", 0, 2, "\x4A\x6B"},   {"4g", 0, -1, ""}, {"4a:", 0, 1, "\x4A"}, {"4a6", 0, -1, ""},
      {"4a6b7c", 2, 2, "\x4A\x6B"}, {"", 0, 0, ""},    {"zz", 0, 0, ""},
  };
  for (const auto& c : cases) {
    char out[8] = {};
    EXPECT_EQ(HexDecode(c.text, out, c.maximum), c.count) << c.text;
    if (c.count > 0) {
      EXPECT_EQ(std::string(out, static_cast<size_t>(c.count)), c.bytes) << c.text;
    }

    const QString wide = QString::fromLatin1(c.text);
    EXPECT_EQ(HexDecodeW(reinterpret_cast<const char16_t*>(wide.utf16()), out, c.maximum), c.count) << c.text;
    EXPECT_EQ(HexDecodeQString(wide, out, c.maximum), c.count) << c.text;
  }
}

// Unlike decoding, counting tolerates a leftover digit: the three leading digits of "4a6g" give 1.
TEST(HexEncoding, ByteCountHalvesLeadingDigits) {
  EXPECT_EQ(HexByteCount(QStringLiteral("4a6B")), 2);
  EXPECT_EQ(HexByteCount(QStringLiteral("4a6Bc")), 2);
  EXPECT_EQ(HexByteCount(QStringLiteral("4a6g")), 1);
  EXPECT_EQ(HexByteCount(QString()), 0);
  EXPECT_EQ(HexByteCount(QString::fromUtf16(u"\uFF14\uFF41")), 0);  // full-width digits are not ASCII
}

}  // namespace
}  // namespace NSquemot
