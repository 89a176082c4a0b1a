#include "documents/record_row_block.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

#include "database/database.h"

namespace vantorel {
namespace {

// Each column's array starts on an 8-byte boundary, as the driver's
// numbers and structures want.
std::size_t AlignedBytes(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

}  // namespace

bool RecordRowBlock::Bind(Database& connection, const std::vector<FieldDefinition*>& fields, bool deleted_column,
                          NSquemot::GeneralLog* sink) {
  columns_.clear();
  columns_.reserve(fields.size() + 1);
  std::size_t row_bytes = 0;
  bool deferred = false;
  for (FieldDefinition* field : fields) {
    const TypedFieldValue::ReadColumn read = TypedFieldValue::ReadColumnOf(*field);
    deferred = deferred || read.deferred;
    row_bytes += read.bytes;
    columns_.push_back({read, 0});
  }
  if (deleted_column) {
    columns_.push_back({{SQL_C_BIT, 1, false}, 0});
    row_bytes += 1;
  }
  deferred_ = deferred;
  capacity_ =
      deferred ? 1
               : std::clamp<std::size_t>(kRecordBlockBytes / std::max<std::size_t>(row_bytes, 1), 1, kRecordBlockRows);
  std::size_t total = 0;
  for (Column& column : columns_) {
    column.offset = total;
    total += AlignedBytes(column.read.bytes * capacity_);
  }
  data_.assign(total, 0);
  indicators_.assign(columns_.size() * capacity_, 0);
  statuses_.assign(capacity_, SQL_ROW_NOROW);
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    const Column& column = columns_[index];
    if (column.read.c_type == 0) continue;  // read after the fetch, or not at all
    if (!connection.BindCol(sink, static_cast<std::uint16_t>(index + 1), column.read.c_type,
                            data_.data() + column.offset, static_cast<std::int32_t>(column.read.bytes),
                            indicators_.data() + index * capacity_)) {
      return false;
    }
  }
  return connection.SetRowCount(sink, static_cast<std::uint32_t>(capacity_));
}

bool RecordRowBlock::Fetch(Database& connection, NSquemot::GeneralLog* sink, std::size_t& rows) {
  rows = 0;
  if (!connection.CheckUsable(sink)) return false;
  const OdbcApi& api = connection.Api();
  const SQLHSTMT statement = connection.StatementHandle();
  SQLULEN fetched = 0;
  // The counter and the statuses are attached for this fetch only, so the
  // statement never keeps pointers into the block once the read is done.
  SQLRETURN code = api.SetStmtAttrW(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (SQL_SUCCEEDED(code)) code = api.SetStmtAttrW(statement, SQL_ATTR_ROW_STATUS_PTR, statuses_.data(), 0);
  if (SQL_SUCCEEDED(code)) code = api.Fetch(statement);
  const SQLRETURN counter = api.SetStmtAttrW(statement, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  const SQLRETURN status = api.SetStmtAttrW(statement, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  if (code == SQL_NO_DATA) return SQL_SUCCEEDED(counter) && SQL_SUCCEEDED(status);
  if (!connection.CheckResult(sink, code, u"Fetch", nullptr, true, false)) return false;
  if (!connection.CheckResult(sink, counter, u"SetStmtAttr", nullptr, true, false) ||
      !connection.CheckResult(sink, status, u"SetStmtAttr", nullptr, true, false)) {
    return false;
  }
  rows = std::min<std::size_t>(fetched, capacity_);
  for (std::size_t row = 0; row < rows; ++row) {
    // A row the driver could not deliver fails the read, as a fetch of that
    // row alone would.
    if (statuses_[row] == SQL_ROW_ERROR) {
      (void)connection.ReportError(sink, u"Fetch");
      return false;
    }
  }
  return true;
}

}  // namespace vantorel
