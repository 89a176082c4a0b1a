#include "foundation/encoding/csv_table.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encoding/utf16_text_writer.h"

namespace NSquemot {
namespace {

template <typename Char>
struct SplitRules {
  Char separator;
  Char line_end;  // 0: CR or LF, with the run of line-end units after it
  Char quote;     // 0: no quoting
  bool empty_text_has_cell;
};

bool IsLineEndUnit(uint32_t unit) { return unit >= 0x0A && unit <= 0x0D; }

// Splits text[start, length) in place into cells of equal rows.
template <typename Char>
class Splitter {
 public:
  Splitter(Char* text, int64_t length, const SplitRules<Char>& rules) : text_(text), length_(length), rules_(rules) {}

  ~Splitter() {
    for (Char* cell : cells_)
      if (cell < text_ || cell >= text_ + std::max<int64_t>(length_, 0)) delete[] cell;
  }

  // Answers false on an unclosed quote or a row whose length differs from
  // the first row's.
  bool Split(int64_t start, uint64_t& rows, uint64_t& columns) {
    rows_ = &rows;
    columns_ = &columns;
    if (start >= length_) {
      if (!rules_.empty_text_has_cell) return true;
      AddSeparateCell(nullptr, 0);
      return EndRow();
    }
    bool last_was_separator = false;
    int64_t at = start;
    while (at < length_) {
      const int64_t next = rules_.quote && text_[at] == rules_.quote ? QuotedCell(at) : PlainCell(at, at, at);
      if (next < 0) return false;
      last_was_separator = stop_ == Stop::Separator;
      if (stop_ != Stop::Separator && !EndRow()) return false;
      at = next;
    }
    if (last_was_separator) {
      AddSeparateCell(nullptr, 0);
      return EndRow();
    }
    return true;
  }

  // Moves the collected cells into a new array (at least one entry).
  Char** TakeCells() {
    auto* array = new Char*[std::max<size_t>(cells_.size(), 1)];
    std::copy(cells_.begin(), cells_.end(), array);
    cells_.clear();
    return array;
  }

 private:
  enum class Stop { Separator, RowEnd };

  bool IsStop(Char unit) const {
    if (unit == rules_.separator || unit == 0) return true;
    return rules_.line_end ? unit == rules_.line_end : unit == '\r' || unit == '\n';
  }

  // Terminates the cell at the stop unit text[at] and answers where the next
  // cell starts.
  int64_t AfterStop(int64_t at) {
    const Char unit = text_[at];
    text_[at] = 0;
    if (unit == rules_.separator) {
      stop_ = Stop::Separator;
      return at + 1;
    }
    stop_ = Stop::RowEnd;
    ++at;
    if (unit == 0 || rules_.line_end) return at;
    while (at < length_ && IsLineEndUnit(static_cast<uint32_t>(text_[at]))) ++at;
    return at;
  }

  // The cell starting at `cell_start` runs to the next stop; its content
  // continues at `write`, which lags behind `at` after a quoted part.
  int64_t PlainCell(int64_t cell_start, int64_t write, int64_t at) {
    while (at < length_ && !IsStop(text_[at])) text_[write++] = text_[at++];
    if (at == length_) {
      // No stop after the last cell: it gets its own terminated copy.
      AddSeparateCell(text_ + cell_start, write - cell_start);
      stop_ = Stop::RowEnd;
      return at;
    }
    cells_.push_back(text_ + cell_start);
    if (write < at) text_[write] = 0;
    return AfterStop(at);
  }

  int64_t QuotedCell(int64_t at) {
    const int64_t cell_start = at;
    int64_t write = at;
    ++at;
    for (;;) {
      if (at >= length_ || text_[at] == 0) return -1;
      if (text_[at] != rules_.quote) {
        text_[write++] = text_[at++];
      } else if (at + 1 < length_ && text_[at + 1] == rules_.quote) {
        text_[write++] = rules_.quote;
        at += 2;
      } else {
        ++at;
        break;
      }
    }
    if (at == length_) {
      text_[write] = 0;
      cells_.push_back(text_ + cell_start);
      stop_ = Stop::RowEnd;
      return at;
    }
    return PlainCell(cell_start, write, at);
  }

  void AddSeparateCell(const Char* from, int64_t count) {
    auto* cell = new Char[static_cast<size_t>(count) + 1];
    std::copy(from, from + count, cell);
    cell[count] = 0;
    cells_.push_back(cell);
  }

  bool EndRow() {
    const uint64_t in_row = cells_.size() - cells_before_row_;
    if (*rows_ == 0) *columns_ = in_row;
    ++*rows_;
    cells_before_row_ = cells_.size();
    return in_row == *columns_;
  }

  Char* text_;
  int64_t length_;
  SplitRules<Char> rules_;
  std::vector<Char*> cells_;
  size_t cells_before_row_ = 0;
  Stop stop_ = Stop::RowEnd;
  uint64_t* rows_ = nullptr;
  uint64_t* columns_ = nullptr;
};

template <typename Table, typename Char>
bool ParseTable(Table& table, int64_t start, const SplitRules<Char>& rules) {
  Splitter<Char> splitter(table.text, table.length, rules);
  table.rows = table.columns = 0;
  if (!splitter.Split(start, table.rows, table.columns)) return false;
  table.cells = splitter.TakeCells();
  return true;
}

template <typename Table>
void ClearTable(Table& table) {
  if (table.cells) {
    for (uint64_t i = 0; i < table.rows * table.columns; ++i)
      if (table.IsSeparateCell(table.cells[i])) delete[] table.cells[i];
    delete[] table.cells;
    table.cells = nullptr;
  }
  if (!(table.flags & kCsvBorrowedText)) delete[] table.text;
  table.text = nullptr;
  table.length = 0;
  table.rows = table.columns = 0;
}

}  // namespace

bool CsvTable::Parse() { return ParseTable(*this, 0, SplitRules<char>{';', 0, 0, true}); }

void CsvTable::Clear() { ClearTable(*this); }

WideCsvTable::WideCsvTable(char16_t* text, int64_t length, char16_t separator, char16_t line_end, char16_t quote,
                           uint32_t options)
    : text(text), length(length), options(options) {
  (void)Parse(separator, line_end, quote);  // success shows as non-null cells
}

WideCsvTable::WideCsvTable(char16_t* text, int64_t length, char16_t separator, char16_t line_end, char16_t quote,
                           CsvHeaderRows header)
    : text(text), length(length), header_rows(static_cast<uint8_t>(header)) {
  (void)Parse(separator, line_end, quote);  // success shows as non-null cells
}

bool WideCsvTable::Parse(char16_t separator, char16_t line_end, char16_t quote) {
  const int64_t start = length > 0 && text[0] == u'\uFEFF' ? 1 : 0;
  return ParseTable(*this, start, SplitRules<char16_t>{separator, line_end, quote, quote != 0});
}

void WideCsvTable::Clear() {
  ClearTable(*this);
  header_rows = 0;
}

uint64_t WideCsvTable::DataRowCount() const {
  // A header row with nothing after it leaves no data, not a wrapped count.
  if (cells == nullptr || rows <= header_rows) return 0;
  return rows - header_rows;
}

const char16_t* WideCsvTable::Cell(uint64_t row, uint64_t column) const {
  assert(cells != nullptr && row < DataRowCount() && column < columns);
  return cells[(row + header_rows) * columns + column];
}

bool WideCsvTable::WriteRow(Utf16TextWriter& writer, uint64_t record) const {
  if (cells == nullptr || record >= rows) return false;
  // One write per record: the file sees whole records or a failure.
  std::u16string line;
  for (uint64_t column = 0; column < columns; ++column) {
    if (column > 0) line += u';';
    line += cells[record * columns + column];
  }
  line += u'\n';
  return writer.Write(line);
}

}  // namespace NSquemot
