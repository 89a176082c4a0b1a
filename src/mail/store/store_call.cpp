#include "mail/store/store_call.h"

#include <sqlext.h>

#include <cstring>

#include "foundation/log/general_log.h"
#include "mail/imap/imap_records.h"

namespace vantorel {

StoreCall::StoreCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine)
    : database_(database), log_(log), routine_(routine), call_(database, log, routine) {}

bool StoreCall::Run(const std::vector<RoutineArgument>& arguments) {
  if (!call_.Start(&status_, arguments)) return Fail();
  return true;
}

bool StoreCall::NextSet() {
  // The columns of the set before go first: a set never writes into the
  // buffers of another.
  if (columns_bound_) {
    if (!database_.UnbindCols(log_)) return false;
    columns_bound_ = false;
  }
  return call_.NextSet();
}

bool StoreCall::BindColumn(std::uint16_t column, std::int16_t c_type, void* buffer, std::int32_t buffer_length,
                           SQLLEN* indicator) {
  columns_bound_ = true;
  return database_.BindCol(log_, column, c_type, buffer, buffer_length, indicator);
}

bool StoreCall::Succeed() {
  if (ended_) return false;
  // Passes the sets left, so that the return value has arrived.
  if (!call_.Finish()) return Fail();
  ended_ = true;
  bool clean = database_.ResetParams(log_);
  if (clean && columns_bound_) clean = database_.UnbindCols(log_);
  if (clean) clean = database_.CloseCursor(log_);
  if (!clean)
    (void)database_.ResetStatement(nullptr, true);  // a handle that fails here is replaced at the next OpenStore
  if (routine_.has_status && status_ != 0) {
    if (log_) log_->LogWide(kMsgStoreProcedureFailed, routine_.SqlServerCallText());
    return false;
  }
  return true;
}

bool StoreCall::Fail() {
  if (!ended_) {
    ended_ = true;
    (void)call_.Finish();  // rolls back a transaction of the call's own
  }
  // Quietly: what failed is already in the log. The reset sets the rowset
  // back to one row, resets the parameters, unbinds and closes, and replaces
  // the handle when any of these fails.
  if ((database_.state() & Database::kConnected) != 0) (void)database_.ResetStatement(nullptr, false);
  return false;
}

RoutineArgument StoreBigInt(std::int64_t& value) { return {&value, 0, 0, nullptr}; }

RoutineArgument StoreBit(std::uint8_t& value) { return {&value, 0, 0, nullptr}; }

RoutineArgument StoreNarrowText(char* text, bool unicode_database) {
  RoutineArgument argument{text, static_cast<std::int32_t>(kMessageTextField),
                           static_cast<std::uint32_t>(::strnlen(text, kMessageTextField - 1)), nullptr};
  argument.c_type = SQL_C_CHAR;
  argument.sql_type = unicode_database ? SQL_WVARCHAR : SQL_VARCHAR;
  return argument;
}

RoutineArgument StoreWideText(std::u16string& text, bool unicode_database) {
  RoutineArgument argument{text.data(), static_cast<std::int32_t>((text.size() + 1) * sizeof(char16_t)),
                           static_cast<std::uint32_t>(text.size() + 1), nullptr};
  argument.c_type = SQL_C_WCHAR;
  argument.sql_type = unicode_database ? SQL_WVARCHAR : SQL_VARCHAR;
  return argument;
}

RoutineArgument StoreTimestamp(SQL_TIMESTAMP_STRUCT& value) {
  RoutineArgument argument{&value, static_cast<std::int32_t>(sizeof(value)), 23, nullptr};
  argument.sql_type = SQL_TYPE_TIMESTAMP;
  argument.digits = 3;
  return argument;
}

}  // namespace vantorel
