#include "foundation/encoding/csv_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

char* OwnedCopy(const std::string& text) {
  auto* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

char16_t* OwnedCopy(const std::u16string& text) {
  auto* copy = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end() + 0, copy);
  copy[text.size()] = 0;
  return copy;
}

std::vector<std::string> CellsOf(const CsvTable& table) {
  std::vector<std::string> cells;
  for (uint64_t i = 0; i < table.rows * table.columns; ++i) cells.emplace_back(table.cells[i]);
  return cells;
}

std::vector<std::string> CellsOf(const WideCsvTable& table) {
  std::vector<std::string> cells;
  for (uint64_t i = 0; i < table.rows * table.columns; ++i) cells.push_back(ToUtf8(table.cells[i]));
  return cells;
}

struct GridCase {
  std::string text;
  bool parses;
  uint64_t rows;
  uint64_t columns;
  std::vector<std::string> cells;
};

TEST(CsvTable, SplitsRowsAndCells) {
  const GridCase cases[] = {
      {"a;b\r\nc;d", true, 2, 2, {"a", "b", "c", "d"}},
      {"a;b\r\n\r\nc;d\r\n", true, 2, 2, {"a", "b", "c", "d"}},
      {"a;b;", true, 1, 3, {"a", "b", ""}},
      {"a;;b\nc;d;\n", true, 2, 3, {"a", "", "b", "c", "d", ""}},
      {std::string("a;b\0c;d", 7), true, 2, 2, {"a", "b", "c", "d"}},
      {"single", true, 1, 1, {"single"}},
      {"", true, 1, 1, {""}},
      {"a;b\nc", false, 2, 2, {}},
      // Rows of 1 and 3 cells: 4 cells in 2 rows, but not a rectangle.
      {"a\nb;c;d", false, 2, 1, {}},
      {"a;b;c\nd\ne;f", false, 2, 3, {}},
  };
  for (const auto& c : cases) {
    CsvTable table;
    table.text = OwnedCopy(c.text);
    table.length = static_cast<int64_t>(c.text.size());
    EXPECT_EQ(table.Parse(), c.parses) << c.text;
    EXPECT_EQ(table.rows, c.rows) << c.text;
    EXPECT_EQ(table.columns, c.columns) << c.text;
    if (c.parses) {
      EXPECT_EQ(CellsOf(table), c.cells) << c.text;
    } else {
      EXPECT_EQ(table.cells, nullptr) << c.text;
    }
  }
}

TEST(CsvTable, MadeUpCellsAreSeparateAndClearFreesThem) {
  char text[] = "a;b\r\nc;d";
  CsvTable table;
  table.text = text;
  table.length = 8;
  table.flags = kCsvBorrowedText;
  ASSERT_TRUE(table.Parse());
  EXPECT_FALSE(table.IsSeparateCell(table.cells[0]));
  EXPECT_FALSE(table.IsSeparateCell(table.cells[2]));
  EXPECT_TRUE(table.IsSeparateCell(table.cells[3]));
  EXPECT_EQ(table.cells[1], text + 2);
  table.Clear();  // the borrowed text stays; the leak checker watches the rest
  EXPECT_EQ(table.text, nullptr);
  EXPECT_EQ(table.rows, 0U);
  EXPECT_EQ(table.columns, 0U);
  EXPECT_STREQ(text, "a");
}

struct WideCase {
  std::u16string text;
  char16_t separator;
  char16_t line_end;
  char16_t quote;
  bool parses;
  uint64_t rows;
  uint64_t columns;
  std::vector<std::string> cells;
};

TEST(WideCsvTable, SplitsWithSeparatorLineEndAndQuote) {
  const WideCase cases[] = {
      {u"a;b\r\nc;d", u';', 0, 0, true, 2, 2, {"a", "b", "c", "d"}},
      {u"\uFEFFa,b|c,d|", u',', u'|', 0, true, 2, 2, {"a", "b", "c", "d"}},
      {u"a,b\r\nc,d", u',', u'\n', 0, true, 2, 2, {"a", "b\r", "c", "d"}},
      {u"\"x\";\"a\"\"b\"\r\n", u';', 0, u'"', true, 1, 2, {"x", "a\"b"}},
      {u"\"a;b\";\"c\r\nd\"\n\"\";e", u';', 0, u'"', true, 2, 2, {"a;b", "c\r\nd", "", "e"}},
      {u"\"\u010D\"", u';', 0, u'"', true, 1, 1, {"\xC4\x8D"}},
      {u"x\"y\";z", u';', 0, u'"', true, 1, 2, {"x\"y\"", "z"}},
      // Units after a closing quote stay in the cell up to the next stop.
      {u"\"a\"b;c\n\"d\" ;e", u';', 0, u'"', true, 2, 2, {"ab", "c", "d ", "e"}},
      {u"\"abc", u';', 0, u'"', false, 0, 0, {}},
      {u"a;\"b\"\"", u';', 0, u'"', false, 0, 0, {}},
      {u"", u';', 0, u'"', true, 1, 1, {""}},
      {u"", u';', 0, 0, true, 0, 0, {}},
      {u"\uFEFF", u';', 0, 0, true, 0, 0, {}},
      {u"a;b\nc", u';', 0, 0, false, 2, 2, {}},
  };
  for (const auto& c : cases) {
    WideCsvTable table(OwnedCopy(c.text), static_cast<int64_t>(c.text.size()), c.separator, c.line_end, c.quote, 7);
    EXPECT_EQ(table.cells != nullptr, c.parses) << ToUtf8(c.text);
    EXPECT_EQ(table.options, 7U);
    if (!c.parses) continue;
    EXPECT_EQ(table.rows, c.rows) << ToUtf8(c.text);
    EXPECT_EQ(table.columns, c.columns) << ToUtf8(c.text);
    EXPECT_EQ(CellsOf(table), c.cells) << ToUtf8(c.text);
  }
}

TEST(WideCsvTable, ParseAnswersTheOutcome) {
  const std::u16string text = u"a;b\n\"c\";d\n";
  WideCsvTable table;
  table.text = OwnedCopy(text);
  table.length = static_cast<int64_t>(text.size());
  EXPECT_TRUE(table.Parse(u';', 0, u'"'));
  EXPECT_EQ(CellsOf(table), (std::vector<std::string>{"a", "b", "c", "d"}));

  WideCsvTable unequal;
  unequal.text = OwnedCopy(std::u16string(u"a;b;c\nd"));
  unequal.length = 7;
  EXPECT_FALSE(unequal.Parse(u';', 0, 0));
  EXPECT_EQ(unequal.cells, nullptr);
}

}  // namespace
}  // namespace NSquemot
