/*
 * Exercises the narrow and wide CSV tables, which split a text in place and keep an array of
 * pointers to its cells, row by row. The text is handed over as a new[] buffer that the table
 * frees, unless kCsvBorrowedText leaves it with the caller. Rows of unequal length fail the parse
 * and leave `cells` null, so tests look at that pointer before reading cells. The later tests add
 * header rows, write records through Utf16TextWriter and parse the written file again.
 */
#include "foundation/encoding/csv_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encoding/utf16_text_writer.h"
#include "foundation/text/utf.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

// The copy takes the terminating zero along, and goes by size because one case has a zero in the
// middle of its text.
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

// Call this after a successful parse only: a failed one can report 2 rows and 2 columns while
// `cells` is null. A 0 by 0 table reads nothing.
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

// Rows and columns are compared on failure too. The column count is that of the first row:
// "a\nb;c;d" reports 1, and "a;b;c\nd\ne;f" reports 3 columns and 2 rows although the text has
// three lines.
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
  // The text is an array on the stack, so the flag must be set before Clear or the destructor
  // could free it.
  table.flags = kCsvBorrowedText;
  ASSERT_TRUE(table.Parse());
  EXPECT_FALSE(table.IsSeparateCell(table.cells[0]));
  EXPECT_FALSE(table.IsSeparateCell(table.cells[2]));
  // The last cell, "d", has no separator or line end behind it and gets storage of its own, which
  // Clear has to release; the cells before it point into `text`.
  EXPECT_TRUE(table.IsSeparateCell(table.cells[3]));
  EXPECT_EQ(table.cells[1], text + 2);
  table.Clear();  // the borrowed text stays; the leak checker watches the rest
  EXPECT_EQ(table.text, nullptr);
  EXPECT_EQ(table.rows, 0U);
  EXPECT_EQ(table.columns, 0U);
  // Splitting wrote a zero over the first separator, so the buffer now reads as its first cell.
  EXPECT_STREQ(text, "a");
}

// Input and outcome of one parse. For failed parses the rows, columns and cells given here are not
// compared.
struct WideCase {
  std::u16string text;
  char16_t separator;
  // With 0 both CR LF and LF end a row. With an explicit '\n' the CR is ordinary text and stays in
  // the cell, as in "b\r".
  char16_t line_end;
  // With 0 nothing is quoted. Otherwise a quote opens a quoted cell only at the cell's start, so
  // x"y" keeps its marks, and a doubled one inside stands for one: "a""b" gives a"b. In "b"" the
  // pair is such a literal quote, so the cell never closes and the parse fails.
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
    // Success shows in `cells`, not in the counts: an empty text without a quote character parses
    // to 0 rows and still has a non-null array.
    EXPECT_EQ(table.cells != nullptr, c.parses) << ToUtf8(c.text);
    // Checked before failed cases are skipped, since the options must be kept whatever the parse
    // does.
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
  // The line end after "d" closes the second row and starts no third one.
  EXPECT_TRUE(table.Parse(u';', 0, u'"'));
  EXPECT_EQ(CellsOf(table), (std::vector<std::string>{"a", "b", "c", "d"}));

  WideCsvTable unequal;
  unequal.text = OwnedCopy(std::u16string(u"a;b;c\nd"));
  unequal.length = 7;
  EXPECT_FALSE(unequal.Parse(u';', 0, 0));
  EXPECT_EQ(unequal.cells, nullptr);
}

struct CsvHeaderCase {
  std::u16string text;
  CsvHeaderRows header;
  // Records less the header rows; 0 for an empty text and for a failed parse, even when the latter
  // has counted rows.
  uint64_t data_rows;
  uint64_t columns;
  std::vector<std::string> data;  // the data cells through Cell, row by row
};

TEST(WideCsvTable, HeaderRowsAndCellAccess) {
  // Blank lines between rows add no record, but a line holding one space is a row with the cell "
  // ".
  const CsvHeaderCase cases[] = {
      {u"a;b\r\nc;d", CsvHeaderRows::kNone, 2, 2, {"a", "b", "c", "d"}},
      {u"a;b\nc;d", CsvHeaderRows::kNone, 2, 2, {"a", "b", "c", "d"}},
      {u"a;b\r\n\r\nc;d\r", CsvHeaderRows::kNone, 2, 2, {"a", "b", "c", "d"}},
      {u"a;b\r\nc;d", CsvHeaderRows::kOne, 1, 2, {"c", "d"}},
      {u"a;b\n\nc;d\n", CsvHeaderRows::kOne, 1, 2, {"c", "d"}},
      {u"h\n\u010D\n \n", CsvHeaderRows::kOne, 2, 1, {"\xC4\x8D", " "}},
      // A header and nothing else, an empty text, a text that does not parse.
      {u"a;b\r\n", CsvHeaderRows::kOne, 0, 2, {}},
      {u"", CsvHeaderRows::kOne, 0, 0, {}},
      {u"", CsvHeaderRows::kNone, 0, 0, {}},
      {u"a;b\nc", CsvHeaderRows::kNone, 0, 2, {}},
  };
  for (const auto& c : cases) {
    WideCsvTable table(OwnedCopy(c.text), static_cast<int64_t>(c.text.size()), u';', 0, 0, c.header);
    EXPECT_EQ(table.header_rows, static_cast<uint8_t>(c.header)) << ToUtf8(c.text);
    EXPECT_EQ(table.flags, 0U);
    EXPECT_EQ(table.DataRowCount(), c.data_rows) << ToUtf8(c.text);
    std::vector<std::string> data;
    for (uint64_t row = 0; row < table.DataRowCount(); ++row) {
      // Cell counts rows from behind the header: with one header row, "a;b\r\nc;d" gives "c" for
      // row 0, column 0.
      for (uint64_t column = 0; column < table.columns; ++column) data.push_back(ToUtf8(table.Cell(row, column)));
    }
    EXPECT_EQ(data, c.data) << ToUtf8(c.text);
    // The column count is compared only when the parse left cells behind.
    if (table.cells != nullptr) EXPECT_EQ(table.columns, c.columns) << ToUtf8(c.text);
    table.Clear();
    // Clear drops the header count together with the rows, and no data rows may remain.
    EXPECT_EQ(table.header_rows, 0U);
    EXPECT_EQ(table.DataRowCount(), 0U);
  }
}

// The UTF-16LE bytes of `text` behind the mark, each "\n" as CR LF.
std::string CsvMarkedBytes(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  // Units go out low byte first and unchanged, so U+010D gives 0D 01 and a CR must already stand
  // in `text`.
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

struct CsvRowCase {
  std::u16string text;
  CsvHeaderRows header;
  uint64_t record;
  bool written;
  std::u16string line;  // as written, before the line end becomes CR LF
};

TEST(WideCsvTable, WriteRowWritesTheRecordAsItIs) {
  const CsvRowCase cases[] = {
      {u"a;b\r\nc;d", CsvHeaderRows::kNone, 0, true, u"a;b\r\n"},
      {u"a;b\r\nc;d", CsvHeaderRows::kNone, 1, true, u"c;d\r\n"},
      // Records count from the first one: a header row is written too.
      {u"a;b\r\nc;d", CsvHeaderRows::kOne, 0, true, u"a;b\r\n"},
      {u"x\n\n", CsvHeaderRows::kNone, 0, true, u"x\r\n"},
      {u";\na;", CsvHeaderRows::kNone, 0, true, u";\r\n"},
      {u";\na;", CsvHeaderRows::kNone, 1, true, u"a;\r\n"},
      // A record of one empty cell is just the line end.
      {u"\"\"\nx", CsvHeaderRows::kNone, 0, true, u"\r\n"},
      // A cell holding the separator is written unchanged.
      {u"\"a;b\";c", CsvHeaderRows::kNone, 0, true, u"a;b;c\r\n"},
      {u"\"\U0001F600\u010D\"", CsvHeaderRows::kNone, 0, true, u"\U0001F600\u010D\r\n"},
      {u"a;b", CsvHeaderRows::kNone, 1, false, u""},
      {u"a;b\nc", CsvHeaderRows::kNone, 0, false, u""},
  };
  vantorel::test_support::TemporaryDirectory folder;
  int n = 0;
  for (const auto& c : cases) {
    // The running number gives a new file name for each case, as O_EXCL refuses a file that
    // exists.
    const std::string path = folder / ("row" + std::to_string(n++));
    WideCsvTable table(OwnedCopy(c.text), static_cast<int64_t>(c.text.size()), u';', 0, u'"', c.header);
    {
      // The inner block destroys the writer first, then closes the descriptor it writes to, and
      // both are gone before the file is read.
      OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(file.valid());
      Utf16TextWriter writer(file.get());
      EXPECT_EQ(table.WriteRow(writer, c.record), c.written) << ToUtf8(c.text);
    }
    // A refused record leaves the file empty, without even the two bytes of the mark.
    EXPECT_EQ(vantorel::test_support::ReadFile(path), c.written ? CsvMarkedBytes(c.line) : "") << ToUtf8(c.text);
  }
}

TEST(WideCsvTable, WrittenRowsReadBackAsTheirSource) {
  // No cell holds a separator or line end, because WriteRow adds no quotes and "a;b" would come
  // back as two cells. The row of three empty cells survives as ";;", while a lone empty cell
  // would leave a blank line, which is skipped.
  const std::vector<std::vector<std::u16string>> sources[] = {
      {{u"a", u"b"}, {u"c", u"d"}},
      {{u"\u010Ce\u0161tina", u"", u"\U0001F600"}, {u"", u"", u""}, {u"x y", u"'\"", u"\u00A0"}},
      {{u"one"}},
      {{u"", u"tail"}, {u"lead", u""}},
  };
  vantorel::test_support::TemporaryDirectory folder;
  int n = 0;
  for (const auto& rows : sources) {
    // The source table, made from the cells with the separator between them.
    std::u16string text;
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? u";" : u"") + row[i];
      text += u"\n";
    }
    WideCsvTable source(OwnedCopy(text), static_cast<int64_t>(text.size()), u';', 0, 0, CsvHeaderRows::kNone);
    ASSERT_NE(source.cells, nullptr) << ToUtf8(text);
    const std::string path = folder / ("table" + std::to_string(n++));
    {
      OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(file.valid());
      Utf16TextWriter writer(file.get());
      for (uint64_t record = 0; record < source.rows; ++record) ASSERT_TRUE(source.WriteRow(writer, record));
    }
    const std::string bytes = vantorel::test_support::ReadFile(path);
    std::u16string read_back;
    // Joins two bytes to a unit, low byte first. The casts to uint8_t keep a negative char from
    // setting the high bits. The first pair, FF FE, becomes U+FEFF and stays in the text, so the
    // second parse has to skip the mark.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      read_back.push_back(
          static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    WideCsvTable copy(OwnedCopy(read_back), static_cast<int64_t>(read_back.size()), u';', 0, 0, CsvHeaderRows::kNone);
    ASSERT_NE(copy.cells, nullptr) << ToUtf8(text);
    EXPECT_EQ(copy.rows, rows.size()) << ToUtf8(text);
    EXPECT_EQ(CellsOf(copy), CellsOf(source)) << ToUtf8(text);
  }
}

TEST(WideCsvTable, BorrowedTextOutlivesItsTable) {
  const std::u16string text = u"a;b\nc;d";
  std::unique_ptr<char16_t[]> buffer(OwnedCopy(text));
  {
    WideCsvTable table(buffer.get(), static_cast<int64_t>(text.size()), u';', 0, 0, CsvHeaderRows::kOne);
    ASSERT_NE(table.cells, nullptr);
    // Must be set before the block ends; otherwise the table and `buffer` would both free the
    // text.
    table.flags |= kCsvBorrowedText;
    EXPECT_EQ(ToUtf8(table.Cell(0, 1)), "d");
  }
  // Still the caller's: split in place, and freed once, by its owner.
  EXPECT_EQ(ToUtf8(buffer.get()), "a");
  // The second cell begins at unit 2, behind "a" and the zero that replaced the separator.
  EXPECT_EQ(ToUtf8(buffer.get() + 2), "b");
}

}  // namespace
}  // namespace NSquemot
