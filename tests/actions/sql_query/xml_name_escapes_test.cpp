// The "_xHHHH_" mender and the column-name escaper it undoes.
#include "actions/sql_query/xml_name_escapes.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Finish comes after the last piece, so that a text ending inside a possible escape, such as "tail
// _x00", still comes out complete.
std::string MendWhole(const std::u16string& text) {
  XmlNameEscapeMender mender;
  std::u16string out;
  mender.Mend(text, out);
  mender.Finish(out);
  return NSquemot::ToUtf8(out);
}

// An escape is undone only where the result may stand in a name at that place: "_x0031_" stays at
// the start of "_x0031_a" but becomes 1 in "b_x0031_". Mended output is not read again:
// "_x005F_x0041_" turns into "_x0041_" and stops there, without going on to "A".
TEST(XmlNameEscapeMender, UnescapesOnlyNameCharactersOutsideValues) {
  const struct {
    const char* text;
    const char* mended;
  } kCases[] = {
      {"<row _x010C_&#237;slo=\"1\"/>", "<row \xC4\x8C&#237;slo=\"1\"/>"},         // Č as a name's start
      {"<row Jm_x00E9_no=\"a\"/>", "<row Jm\xC3\xA9no=\"a\"/>"},                   // é inside a name
      {"<row a_x0020_b=\"1\"/>", "<row a_x0020_b=\"1\"/>"},                        // a space keeps its escape
      {"<row _x0031_a=\"1\" b_x0031_=\"2\"/>", "<row _x0031_a=\"1\" b1=\"2\"/>"},  // a digit starts no name
      {"<row a_x003A_b=\"1\"/>", "<row a_x003A_b=\"1\"/>"},                        // ":" would read as a prefix
      {"<row a_x003C_b=\"1\"/>", "<row a_x003C_b=\"1\"/>"},                        // "<" would break the reply
      {"<row a=\"_x0041_\" _x0041_=\"x\"/>", "<row a=\"_x0041_\" A=\"x\"/>"},      // values stay as written
      {"<row _x005F_x0041_=\"1\"/>", "<row _x0041_=\"1\"/>"},                      // the name's own "_x"
      {"<row a_x00e9_=\"1\"/>", "<row a\xC3\xA9=\"1\"/>"},                         // lower-case digits
      {"<row a_x00G9_=\"1\" b_x00E9=\"1\"/>", "<row a_x00G9_=\"1\" b_x00E9=\"1\"/>"},
      {"tail _x00", "tail _x00"},
  };
  for (const auto& test : kCases) EXPECT_EQ(MendWhole(NSquemot::ToUtf16(test.text)), test.mended) << test.text;
}

TEST(XmlNameEscapeMender, AnySplitGivesTheWholeResult) {
  // The sample has escapes at a name's start, inside a name and inside a value, an empty value, an
  // escaped underscore, and an unfinished escape at the very end.
  const std::u16string text =
      NSquemot::ToUtf16("<row _x010C_x=\"q_x0041_\" a_x0020_b=\"\" c_x00E9_=\"1\"/><row _x005F_x0041_=\"2\"/>_x0");
  const std::string whole = MendWhole(text);
  // Both cuts run from 0 to the text's size, so pieces may be empty and every escape is cut at
  // each of its positions, for n units in (n+1)(n+2)/2 ways.
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); ++second) {
      // The mender carries its state from one piece to the next, so each split needs a fresh one.
      XmlNameEscapeMender mender;
      std::u16string out;
      mender.Mend(std::u16string_view(text).substr(0, first), out);
      mender.Mend(std::u16string_view(text).substr(first, second - first), out);
      mender.Mend(std::u16string_view(text).substr(second), out);
      mender.Finish(out);
      ASSERT_EQ(NSquemot::ToUtf8(out), whole) << first << "/" << second;
    }
  }
}

// Characters that may not stand in a name, such as the space in "a b", stay escaped after mending.
// A name that itself looks like an escape gets only its first underscore escaped, and mending
// gives "_x0041_" back. An empty name becomes an escaped space, so that some name is there.
TEST(AppendXmlNameEscaped, EscapesWhatMayNotStandAndTheMenderRestoresTheRest) {
  const struct {
    const char* name;
    const char* escaped;
    const char* mended;
  } kCases[] = {
      {"plain", "plain", "plain"},
      {"\xC4\x8C\xC3\xADslo", "\xC4\x8C\xC3\xADslo", "\xC4\x8C\xC3\xADslo"},
      {"a b", "a_x0020_b", "a_x0020_b"},
      {"1st", "_x0031_st", "_x0031_st"},
      {"?column?", "_x003F_column_x003F_", "_x003F_column_x003F_"},
      {"a:b", "a_x003A_b", "a_x003A_b"},
      {"_x0041_", "_x005F_x0041_", "_x0041_"},
      {"", "_x0020_", "_x0020_"},
  };
  for (const auto& test : kCases) {
    std::u16string escaped;
    AppendXmlNameEscaped(NSquemot::ToUtf16(test.name), escaped);
    EXPECT_EQ(NSquemot::ToUtf8(escaped), test.escaped) << test.name;
    // The name is passed without a tag or quotes around it, so the mender treats it as lying
    // outside any value.
    EXPECT_EQ(MendWhole(escaped), test.mended) << test.name;
  }
}

}  // namespace
}  // namespace vantorel
