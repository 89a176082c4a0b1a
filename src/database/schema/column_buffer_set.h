#pragma once
// Parallel arrays for n rows of one catalogue result, bound column-wise to a
// statement and filled by one block fetch. Four layouts; each later one
// extends an earlier one:
//   name rows       row status, name with its length or null indicator, mark
//   text rows       name rows + a 4000-character text with its indicator and
//                   the continuation count (how many following rows continue
//                   the same text)
//   name-pair rows  name rows + a second name with its indicator
//   column rows     text rows (the text is the column default) + column name,
//                   third name, stored type code, length, scale, precision,
//                   nullable, identity and has-default, each with its
//                   indicator
// Arrays a layout does not have stay null. Names hold 128 characters and a
// terminator, texts 4000 and a terminator. An indicator of SQL_NULL_DATA marks
// a null value.
#include <sql.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vantorel {

// The value of a bound column at `row`, or zero where it is null or the
// layout has no such column.
template <typename T>
T ValueOrZero(const std::unique_ptr<T[]>& values, const std::unique_ptr<SQLLEN[]>& indicators, uint32_t row) {
  return values && indicators[row] != SQL_NULL_DATA ? values[row] : T{};
}

enum class RowLayout : uint8_t { kNameRows, kTextRows, kNamePairRows, kColumnRows };

class ColumnBufferSet {
 public:
  static constexpr uint32_t kNameUnits = 129;
  static constexpr uint32_t kTextUnits = 4001;
  static constexpr uint32_t kTextRowChars = 4000;
  // Bound buffer sizes in bytes.
  static constexpr int32_t kNameBytes = kNameUnits * 2;
  static constexpr int32_t kTextBytes = kTextUnits * 2;
  // A continuation count is 8 bits: one stored text spans at most 256 rows.
  static constexpr uint32_t kMaxRowsPerText = 256;

  using NameCell = char16_t[kNameUnits];
  using TextCell = char16_t[kTextUnits];

  // Every array of the layout for `rows` rows, or null when any of them
  // cannot be obtained. Marks and continuation counts start at 0, indicators
  // at SQL_NULL_DATA.
  static std::unique_ptr<ColumnBufferSet> Create(RowLayout layout, uint32_t rows);

  RowLayout layout() const { return layout_; }
  bool HasText() const { return layout_ == RowLayout::kTextRows || layout_ == RowLayout::kColumnRows; }

  // The values of one row as views up to their terminator (empty for null).
  std::u16string_view Name(uint32_t row) const { return Cell(name[row], name_length[row]); }
  std::u16string_view Text(uint32_t row) const { return Cell(text[row], text_length[row]); }
  std::u16string_view SecondName(uint32_t row) const { return Cell(second_name[row], second_name_length[row]); }
  std::u16string_view ColumnName(uint32_t row) const { return Cell(column_name[row], column_name_length[row]); }
  std::u16string_view ThirdName(uint32_t row) const { return Cell(third_name[row], third_name_length[row]); }

  uint32_t rows = 0;

  // Name rows.
  std::unique_ptr<SQLUSMALLINT[]> row_status;
  std::unique_ptr<NameCell[]> name;
  std::unique_ptr<SQLLEN[]> name_length;
  std::unique_ptr<uint8_t[]> mark;  // index rows: a drop of the index is queued

  // Text rows.
  std::unique_ptr<TextCell[]> text;
  std::unique_ptr<SQLLEN[]> text_length;
  std::unique_ptr<uint8_t[]> continuation;

  // Name-pair rows.
  std::unique_ptr<NameCell[]> second_name;
  std::unique_ptr<SQLLEN[]> second_name_length;

  // Column rows. The third name is the default constraint's name on SQL
  // Server and the data_type text on PostgreSQL. The length is 32-bit so that
  // PostgreSQL lengths above 32767 keep their value.
  std::unique_ptr<NameCell[]> column_name;
  std::unique_ptr<SQLLEN[]> column_name_length;
  std::unique_ptr<NameCell[]> third_name;
  std::unique_ptr<SQLLEN[]> third_name_length;
  std::unique_ptr<uint8_t[]> type_code;
  std::unique_ptr<SQLLEN[]> type_code_indicator;
  std::unique_ptr<int32_t[]> length;
  std::unique_ptr<SQLLEN[]> length_indicator;
  std::unique_ptr<uint8_t[]> scale;
  std::unique_ptr<SQLLEN[]> scale_indicator;
  std::unique_ptr<uint8_t[]> precision;
  std::unique_ptr<SQLLEN[]> precision_indicator;
  std::unique_ptr<uint8_t[]> nullable;
  std::unique_ptr<SQLLEN[]> nullable_indicator;
  std::unique_ptr<uint8_t[]> identity;
  std::unique_ptr<SQLLEN[]> identity_indicator;
  std::unique_ptr<uint8_t[]> has_default;
  std::unique_ptr<SQLLEN[]> has_default_indicator;

 private:
  explicit ColumnBufferSet(RowLayout layout) : layout_(layout) {}
  template <size_t Units>
  static std::u16string_view Cell(const char16_t (&cell)[Units], SQLLEN indicator);

  RowLayout layout_;
};

template <size_t Units>
std::u16string_view ColumnBufferSet::Cell(const char16_t (&cell)[Units], SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) return {};
  size_t n = 0;
  while (n < Units - 1 && cell[n] != 0) ++n;
  return {cell, n};
}

}  // namespace vantorel
