#pragma once
// The rows of one read routine's result, fetched a block at a time: every
// column is bound once per result into the block's arrays (column-wise),
// and each fetch brings as many rows as the block holds. Binding each row's
// columns into its values cost one driver call per column and row, and
// fetching row by row one more per row; a record now takes its values from
// the block instead.
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "documents/typed_field_value.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
class FieldDefinition;

// The bytes of data a block holds at most; a block holds at least one row.
inline constexpr std::size_t kRecordBlockBytes = std::size_t{64} * 1024;
// The rows a block holds at most.
inline constexpr std::size_t kRecordBlockRows = 128;

class RecordRowBlock {
 public:
  RecordRowBlock() = default;
  RecordRowBlock(const RecordRowBlock&) = delete;
  RecordRowBlock& operator=(const RecordRowBlock&) = delete;

  // Binds the columns of `fields` in order from column 1 and, with
  // `deleted_column`, the "__deleted__" bit after them, and sets the
  // statement's row count to the block's. A block with a text or bin column
  // holds one row: those are read after the fetch, which the driver does
  // only on a block of one row. False, logged, on failure.
  [[nodiscard]] bool Bind(Database& connection, const std::vector<FieldDefinition*>& fields, bool deleted_column,
                          NSquemot::GeneralLog* sink);
  // Fetches the next rows into the block: `rows` is 0 once none is left.
  // False, logged, when the fetch or one of its rows failed.
  [[nodiscard]] bool Fetch(Database& connection, NSquemot::GeneralLog* sink, std::size_t& rows);

  std::size_t capacity() const { return capacity_; }
  // Whether a text or bin column is read after each fetch.
  bool deferred() const { return deferred_; }
  const TypedFieldValue::ReadColumn& column(std::size_t index) const { return columns_[index].read; }
  // Column `index` (0 is the first field) of row `row` of the last fetch.
  const unsigned char* Element(std::size_t index, std::size_t row) const {
    return data_.data() + columns_[index].offset + row * columns_[index].read.bytes;
  }
  SQLLEN Indicator(std::size_t index, std::size_t row) const { return indicators_[index * capacity_ + row]; }
  // The "__deleted__" bit of row `row` and its indicator.
  std::uint8_t Deleted(std::size_t row) const { return *Element(columns_.size() - 1, row); }
  SQLLEN DeletedIndicator(std::size_t row) const { return Indicator(columns_.size() - 1, row); }

 private:
  struct Column {
    TypedFieldValue::ReadColumn read;
    std::size_t offset = 0;  // of the column's array in data_
  };

  std::vector<Column> columns_;
  std::vector<unsigned char> data_;
  std::vector<SQLLEN> indicators_;  // column by column, a row each
  std::vector<SQLUSMALLINT> statuses_;
  std::size_t capacity_ = 1;
  bool deferred_ = false;
};

}  // namespace vantorel
