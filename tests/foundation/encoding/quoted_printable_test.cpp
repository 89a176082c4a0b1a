#include "foundation/encoding/quoted_printable.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// Expected texts of the valid cases from Python's quopri.decodestring.
TEST(QuotedPrintable, DecodesEscapesAndSoftLineBreaks) {
  struct Case {
    std::string text;
    bool lenient;
    bool fails;
    std::string expected;
  } const cases[] = {
      {"a=3Db=\r\nc", false, false, "a=bc"},
      {"caf=C3=A9 =\r\nx", false, false, "caf\xC3\xA9 x"},
      {"soft=\nbreak", false, false, "softbreak"},
      {"=e1=E9", false, false, "\xE1\xE9"},
      {"lf=\n\rcr", false, false, "lfcr"},
      {"cr=\r\rx", false, false, "cr\rx"},
      {"a=ZZ", false, true, "a=ZZ"},
      {"a=ZZb=41", true, false, "a=ZZbA"},
      // An "=" is only looked at while two characters follow it.
      {"end=4", false, false, "end=4"},
      {"end=", false, false, "end="},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    int64_t length = -7;
    char* result = QuotedPrintableDecode(text.data(), -1, &length, c.lenient);
    EXPECT_EQ(result == nullptr, c.fails) << c.text;
    if (!c.fails) {
      // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
      EXPECT_EQ(std::string(text.c_str()), c.expected) << c.text;
    }
    // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
    EXPECT_EQ(length, static_cast<int64_t>(std::string(text.c_str()).size())) << c.text;

    std::u16string wide = ToUtf16(c.text);
    char16_t* wide_result = QuotedPrintableDecodeW(wide.data());
    if (!c.lenient) {
      EXPECT_EQ(wide_result == nullptr, c.fails) << c.text;
    }
  }
}

TEST(QuotedPrintable, StopsAtZeroByte) {
  std::string text("a=41\0=42", 8);
  int64_t length = 0;
  ASSERT_NE(QuotedPrintableDecode(text.data(), 8, &length, false), nullptr);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(text.substr(0, 6), std::string("aA\0=42", 6));
}

TEST(QuotedPrintable, WideFormGivesOneUnitPerEscape) {
  std::u16string text = u"caf=C3=A9 \u010D=\r\nx";
  ASSERT_NE(QuotedPrintableDecodeW(text.data()), nullptr);
  // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
  EXPECT_EQ(std::u16string(text.c_str()), u"caf\u00C3\u00A9 \u010Dx");
}

}  // namespace
}  // namespace NSquemot
