/*
 * Checks the conversion of bytes in a numbered code page to UTF-16, which is compared as UTF-8
 * where that reads better. Malformed bytes must turn into U+FFFD instead of ending the conversion,
 * and a number without a converter falls back to the ANSI code page. The last test opens the
 * converters by name to prove that iconv knows them.
 */
#include "foundation/encoding/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

TEST(CodePage, ConvertsSingleAndMultiByteCodePages) {
  struct Case {
    uint32_t code_page;
    // The row for 1200 states its length because the literal holds a zero byte; its last two
    // bytes, 0D 01, read low byte first as U+010D.
    std::string bytes;
    const char* utf8;
  } const cases[] = {
      {1250, "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD",
       "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
      {1252, "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
      {28592, "\xE9", "\xC3\xA9"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {1200, std::string("a\0\x0D\x01", 4), "a\xC4\x8D"},
      {50220, "\x1B$BF|K\\\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {65001, "\xC5\xBE", "\xC5\xBE"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(CodePageToUtf16(c.code_page, c.bytes)), c.utf8) << c.code_page;
}

TEST(CodePage, UndefinedBytesBecomeReplacementCharacter) {
  // 0x81 is undefined in windows-1252; a lone lead byte ends a Shift_JIS text.
  EXPECT_EQ(CodePageToUtf16(1252, "a\x81z"), u"a\uFFFDz");
  EXPECT_EQ(CodePageToUtf16(932, "a\x93"), u"a\uFFFD");
  // C3 opens a two-byte sequence that the text never finishes, which costs one U+FFFD.
  EXPECT_EQ(CodePageToUtf16(65001, "a\xC3"), u"a\uFFFD");
}

TEST(CodePage, CodePageWithoutConverterIsReadAsAnsi) {
  EXPECT_EQ(IconvNameOfCodePage(57002), nullptr);
  EXPECT_EQ(CodePageToUtf16(57002, "\x9E"), CodePageToUtf16(kAnsiCodePage, "\x9E"));
  EXPECT_EQ(CodePageToUtf16(0, "\x9E"), u"\u017E");
}

TEST(CodePage, EveryMappedNameHasAConverter) {
  for (uint32_t code_page = 1; code_page <= 65001; ++code_page) {
    const char* name = IconvNameOfCodePage(code_page);
    if (!name) continue;
    iconv_t handle = iconv_open("UTF-16LE", name);
    // iconv_open reports failure as -1 cast to a handle, not as null, and such a handle must not
    // be closed.
    EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1)) << code_page << " " << name;
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
}

}  // namespace
}  // namespace NSquemot
