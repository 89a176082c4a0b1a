#include "actions/files/load_mask_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mask_expression_oracle.h"

namespace vantorel {
namespace {

struct MaskCase {
  const char* mask;
  bool regex;
  std::u16string name;
  bool matches;
};

class LoadMaskListTest : public testing::TestWithParam<MaskCase> {};

TEST_P(LoadMaskListTest, AnswersAsTheMaskSays) {
  const MaskCase& c = GetParam();
  const LoadMaskList masks(QString::fromUtf8(c.mask), c.regex);
  EXPECT_EQ(masks.Matches(c.name), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, LoadMaskListTest,
    testing::Values(
        // Two patterns joined by the bar, case ignored both ways.
        MaskCase{"*.txt|*.CSV", false, u"NOTES.TXT", true}, MaskCase{"*.txt|*.CSV", false, u"rows.csv", true},
        MaskCase{"*.txt|*.CSV", false, u"page.xml", false},
        // "?" is exactly one character.
        MaskCase{"a?.txt", false, u"ab.txt", true}, MaskCase{"a?.txt", false, u"AZ.TXT", true},
        MaskCase{"a?.txt", false, u"a.txt", false}, MaskCase{"a?.txt", false, u"abc.txt", false},
        MaskCase{"a?.txt", false, u"ba.txt", false},
        // Every other character stands for itself, the expression's own among them.
        MaskCase{"f(1)+[x]{2}^$.txt", false, u"F(1)+[X]{2}^$.TXT", true}, MaskCase{"a.b", false, u"aXb", false},
        MaskCase{"a\\b", false, u"a\\b", true},
        // Blanks around a pattern go; an empty pattern matches only an empty name.
        MaskCase{"  x.txt | *.csv ", false, u"x.txt", true}, MaskCase{" x.txt | *.csv ", false, u"y.csv", true},
        MaskCase{"", false, u"", true}, MaskCase{"", false, u"a", false},
        // Stars take runs, also between literals that repeat.
        MaskCase{"*a*a*b", false, u"xaaayaab", true}, MaskCase{"*a*a*b", false, u"xaaayaa", false},
        MaskCase{"***", false, u"anything", true},
        // "?" and "*" never take a line terminator; a literal one meets its own.
        MaskCase{"*", false, u"a\nb", false}, MaskCase{"a?b", false, u"a\rb", false},
        MaskCase{"a\n*", false, u"a\nbc", true}, MaskCase{"*\n*", false, u"a\r\nb", false},
        // Letters beyond ASCII fold with QChar::toLower.
        MaskCase{"ŽLUŤOUČKÝ*", false, u"žluťoučký kůň.txt", true},
        // Expressions: "$" first ignores case (the sign is no part of it), without it case counts.
        MaskCase{"$^abc\\.TXT$", true, u"ABC.txt", true}, MaskCase{"^abc\\.TXT$", true, u"abc.txt", false},
        MaskCase{"^abc\\.TXT$", true, u"abc.TXT", true}, MaskCase{"^x$~$ ^Y$ ", true, u"y", true},
        MaskCase{"^x$~ $ ^Y$", true, u"y", false}, MaskCase{"txt$", true, u"a.txt", true},
        // An expression that does not compile, or is too long, matches nothing.
        MaskCase{"(", true, u"(", false}, MaskCase{"a|(", true, u"a", false}));

TEST(LoadMaskListTest, OverlongExpressionMatchesNothing) {
  const QString pattern = QStringLiteral(".*") + QString(kLongestMaskExpression, u'a');
  EXPECT_FALSE(LoadMaskList(pattern, true).Matches(std::u16string(2000, u'a')));
  EXPECT_TRUE(LoadMaskList(pattern.left(kLongestMaskExpression), true).Matches(std::u16string(2000, u'a')));
}

TEST(LoadMaskListTest, EntryNamesAreMatchedByteByByte) {
  struct Case {
    const char* mask;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*.TXT", "dir/A.txt", true},
      {"?.txt", "\xC4\x8D.txt", false},  // one letter, two bytes
      {"??.txt", "\xC4\x8D.txt", true},
      {"*.txt", "a\n.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadMaskList(QString::fromUtf8(c.mask), false).MatchesBytes(c.name), c.matches) << c.mask;
  }
  EXPECT_TRUE(LoadMaskList(QStringLiteral("$^čaj\\.TXT$"), true)
                  .MatchesBytes("\xC4\x8D"
                                "aj.txt"));
}

// Every mask of up to three units and every name of up to four over a small alphabet answers as
// the expression does.
TEST(LoadMaskListTest, WildcardsAnswerAsTheirExpressions) {
  const std::u16string mask_units = u"aA?*.\n";
  const std::u16string name_units = u"aAb.\n";
  std::vector<std::u16string> masks = {u""};
  std::vector<std::u16string> names = {u""};
  for (std::size_t length = 0; length < 4; ++length) {
    const std::size_t mask_count = masks.size();
    for (std::size_t i = 0; i < mask_count; ++i) {
      if (masks[i].size() != length || length == 3) continue;
      for (const char16_t unit : mask_units) masks.push_back(masks[i] + unit);
    }
    const std::size_t name_count = names.size();
    for (std::size_t i = 0; i < name_count; ++i) {
      if (names[i].size() != length) continue;
      for (const char16_t unit : name_units) names.push_back(names[i] + unit);
    }
  }
  int differences = 0;
  for (const std::u16string& mask : masks) {
    const test_support::MaskExpression expression(mask);
    for (const std::u16string& name : names) {
      const bool expected = expression.Matches(name);
      if (WildcardMatches(mask, name) != expected && ++differences < 10) {
        ADD_FAILURE() << QString::fromStdU16String(mask).toStdString() << " vs "
                      << QString::fromStdU16String(name).toStdString() << ": expected " << expected;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace vantorel
