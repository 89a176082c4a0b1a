/*
 * Checks the look-up from charset names to code page numbers, with 0 as the answer for unknown,
 * empty and null names. Case is ignored, but punctuation and spaces count: x-Chinese_CNS gives
 * 20000, x-chinese-cns gives 0.
 */
#include "foundation/encoding/charset_table.h"

#include <gtest/gtest.h>

namespace NSquemot {
namespace {

TEST(CharsetTable, MapsNamesIgnoringCase) {
  struct Case {
    const char* name;
    uint32_t code_page;
  } const cases[] = {
      {"utf-8", 65001},
      {"UTF-8", 65001},
      {"uTf-8", 65001},
      {"iso-2022-jp", 50220},
      {"ISO-2022-JP", 50220},
      {"csISO2022JP", 50221},
      {"euc-jp", 20932},
      {"EUC-JP", 20932},
      {"windows-1250", 1250},
      {"ISO-8859-2", 28592},
      {"IBM037", 37},
      {"ibm037", 37},
      {"x-Chinese_CNS", 20000},
      {"x_Chinese-Eten", 20002},
      {"staticstatic", 52936},
      {"koi8-r", 20866},
      {"us-ascii", 20127},
      {"utf-7", 65000},
      {"utf8", 0},
      {"", 0},
      {"utf-8 ", 0},
      {"x-chinese-cns", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageFromCharset(c.name), c.code_page) << c.name;
  EXPECT_EQ(CodePageFromCharset(nullptr), 0U);
}

TEST(CharsetTable, HoldsEveryDistinctName) {
  // Pins the number of entries, so a name added to or dropped from the table needs a new count
  // here.
  EXPECT_EQ(CharsetTable::Get().size(), 138U);
  EXPECT_EQ(&CharsetTable::Get(), &CharsetTable::Get());
}

}  // namespace
}  // namespace NSquemot
