#include "scheduler/scan_lookup.h"

#include <sqlext.h>

#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "scheduler/scan_table.h"

namespace vantorel {

ScanLookup::ScanLookup(ScanTable& table) : table_(table), name_(kScanNameRoom) {
  if (table_.database().IsNotSqlServer() && !Keep()) statement_.reset();
}

ScanLookup::~ScanLookup() = default;

bool ScanLookup::Keep() {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prfindscan");
  // Only the one-statement form of the function can be kept prepared.
  if (routine == nullptr || !routine->set_returning || routine->parameters.empty()) return false;
  Database& database = table_.database();
  const std::u16string call = routine->PostgresCallBatch(1, false);
  statement_ = database.PrepareKeptStatement(ConstantSql::Vouched(call));
  if (!statement_) return false;
  // Bound as the ordinary call binds it, with the size of any name.
  RoutineArgument argument = name_.Argument();
  argument.column_size = static_cast<uint32_t>(kFileNameLimit);
  const StatementParameter name = BindingOf(routine->parameters[0], argument);
  const OdbcApi& api = database.Api();
  const SQLHSTMT handle = statement_->handle();
  return Succeeded(api.BindParameter(handle, 1, name.direction, name.c_type, name.sql_type, name.column_size,
                                     name.digits, name.buffer, name.buffer_length, name.indicator)) &&
         Succeeded(api.BindCol(handle, 1, SQL_C_SBIGINT, &id_.value, 0, &id_.indicator)) &&
         Succeeded(api.BindCol(handle, 2, SQL_C_SBIGINT, &type_.value, 0, &type_.indicator));
}

int64_t ScanLookup::Find(std::u16string_view name) {
  int64_t type = kScanNone;
  if (statement_ && FindKept(name, type)) return type;
  // A failed call may have left the statement in any state; the ordinary
  // call repeats the look-up and reports what fails.
  statement_.reset();
  return table_.FindScan(name);
}

bool ScanLookup::FindKept(std::u16string_view name, int64_t& type) {
  const OdbcApi& api = table_.database().Api();
  const SQLHSTMT handle = statement_->handle();
  name_.Set(name);
  if (!Succeeded(api.Execute(handle))) return false;
  const SQLRETURN fetched = api.Fetch(handle);
  if (fetched != SQL_NO_DATA && !Succeeded(fetched)) return false;
  if (!Succeeded(api.FreeStmt(handle, SQL_CLOSE))) return false;
  type = fetched == SQL_NO_DATA ? kScanNone : type_.OrZero();
  return true;
}

}  // namespace vantorel
