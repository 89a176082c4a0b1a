#pragma once
// Tables of separated values split in place: every cell is a zero-terminated
// string inside the table's own text, except the few cells the splitter
// makes up (an empty cell after a trailing separator, and a last cell that
// has no terminator after it), which are separate allocations.
#include <cstdint>

namespace NSquemot {

class Utf16TextWriter;

// Set in `flags` when the text is borrowed and must not be freed by Clear.
inline constexpr uint8_t kCsvBorrowedText = 1;

// Byte text with the separator ";" and rows ending at CR or LF. An owned
// text is allocated with new[].
class CsvTable {
 public:
  CsvTable() = default;
  ~CsvTable() { Clear(); }
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // Splits `text` into rows of cells; true when every row has as many cells
  // as the first. An empty text gives one empty cell. After a failure the
  // counts are as far as the split got, `cells` stays null and the text is
  // partly terminated.
  [[nodiscard]] bool Parse();
  // Frees the separate cells, the cell array and, unless borrowed, the text.
  void Clear();
  bool IsSeparateCell(const char* cell) const { return cell < text || cell >= text + length; }

  char* text = nullptr;
  int64_t length = 0;
  uint64_t rows = 0;
  uint64_t columns = 0;
  char** cells = nullptr;  // rows * columns, row by row
  uint8_t flags = 0;
};

// How many leading records of a table are a header and no data.
enum class CsvHeaderRows : uint8_t { kNone = 0, kOne = 1 };

// UTF-16 text with a chosen separator, line end and quote character.
class WideCsvTable {
 public:
  WideCsvTable() = default;
  // Stores the fields and parses at once; success shows as non-null cells.
  WideCsvTable(char16_t* text, int64_t length, char16_t separator, char16_t line_end, char16_t quote, uint32_t options);
  // The same for a table whose first `header` records are no data; the table
  // owns `text`.
  WideCsvTable(char16_t* text, int64_t length, char16_t separator, char16_t line_end, char16_t quote,
               CsvHeaderRows header);
  ~WideCsvTable() { Clear(); }
  WideCsvTable(const WideCsvTable&) = delete;
  WideCsvTable& operator=(const WideCsvTable&) = delete;

  // As CsvTable::Parse, with these differences: a leading U+FEFF is skipped;
  // `line_end` 0 ends rows at CR or LF and skips the run of line-end units
  // after it, any other `line_end` ends a row right there; with a `quote`
  // unit a cell that starts with it runs to the next single quote (a doubled
  // quote stands for one quote, units between the closing quote and the
  // next stop are kept), and an unclosed quote fails. An empty text gives
  // one empty cell with quoting and no rows without.
  [[nodiscard]] bool Parse(char16_t separator, char16_t line_end, char16_t quote);
  // As CsvTable::Clear; the header-row count goes back to 0 too.
  void Clear();
  bool IsSeparateCell(const char16_t* cell) const { return cell < text || cell >= text + length; }

  // The records after the header rows; 0 while no parse has succeeded.
  uint64_t DataRowCount() const;
  // The cell of data row `row` (counted after the header rows) and
  // `column`; both must be inside the table.
  const char16_t* Cell(uint64_t row, uint64_t column) const;
  // Writes record `record` (counted from the first record, header rows
  // included) to `writer`: the cells in order with ";" between them and
  // "\n" after the last, each exactly as it is (no quoting). False when the
  // record is outside the table or a write failed.
  [[nodiscard]] bool WriteRow(Utf16TextWriter& writer, uint64_t record) const;

  char16_t* text = nullptr;
  int64_t length = 0;
  uint64_t rows = 0;
  uint64_t columns = 0;
  uint32_t options = 0;  // kept for the table's creator
  char16_t** cells = nullptr;
  uint8_t flags = 0;
  uint8_t header_rows = 0;  // 0 or 1
};

}  // namespace NSquemot
