// Releasing statement state and making the statement reusable.
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/statements/statement_watchdog.h"
#include "foundation/log/general_log.h"

namespace vantorel {

bool Database::SimpleCall(GeneralLog* log, SQLRETURN code, const char16_t* step) {
  if (Succeeded(code)) return true;
  transaction_.NoteFailure();
  if (log) ReportError(log, step);
  return false;
}

bool Database::CloseCursor(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  return SimpleCall(log, Api().FreeStmt(statement_, SQL_CLOSE), u"CloseCursor");
}

bool Database::UnbindCols(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  return SimpleCall(log, Api().FreeStmt(statement_, SQL_UNBIND), u"UnbindCols");
}

bool Database::ResetParams(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  return SimpleCall(log, Api().FreeStmt(statement_, SQL_RESET_PARAMS), u"ResetParams");
}

bool Database::SetRowCount(GeneralLog* log, uint32_t rows) {
  if (!CheckUsable(log)) return false;
  if (cached_current_ && rows != 1) cached_rowset_changed_ = true;
  SQLPOINTER value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows));
  return SimpleCall(log, Api().SetStmtAttrW(statement_, SQL_ROWSET_SIZE, value, SQL_IS_UINTEGER), u"SetRowCount") &&
         SimpleCall(log, Api().SetStmtAttrW(statement_, SQL_ATTR_ROW_ARRAY_SIZE, value, SQL_IS_UINTEGER),
                    u"SetRowCountArray");
}

bool Database::SetParamSetSize(std::size_t rows) {
  const auto value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows));
  const SQLRETURN code = Api().SetStmtAttrW(statement_, SQL_ATTR_PARAMSET_SIZE, value, SQL_IS_UINTEGER);
  return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

bool Database::ResetStatement(GeneralLog* log, bool hard) {
  // A statement broken by an error is mended by a hard reset as long as the
  // connection lives; refusing it there would leave the connection unusable
  // until a reconnect.
  if (!(state() & kConnected) || connection_ == SQL_NULL_HDBC) return CheckUsable(log);
  if (!(state() & kStatementReady)) hard = true;
  if (!hard && SetRowCount(log, 1) && ResetParams(log) && UnbindCols(log) && CloseCursor(log)) {
    // A cached statement is released now: the connection's own comes back.
    ReturnToOwnStatement();
    return true;
  }

  // Cached statements go with a hard reset: one of them may be what broke.
  DropStatementCache();
  const OdbcApi& api = Api();
  StatementWatchdog::Instance().Unwatch(statement_);
  bool ok = statement_ == SQL_NULL_HSTMT || Succeeded(api.FreeHandle(SQL_HANDLE_STMT, statement_));
  if (ok) {
    statement_ = SQL_NULL_HSTMT;
    ok = Succeeded(api.AllocHandle(SQL_HANDLE_STMT, connection_, &statement_));
    if (!ok) statement_ = SQL_NULL_HSTMT;
  }
  if (log) ReportError(log, u"SQLReset");
  // The time-out stays in force on the new handle.
  if (ok && timeout_ms_ != 0 && !(state() & kDriverAsync)) ok = WatchStatement();
  if (ok) {
    SetBits(kStatementReady);
  } else {
    ClearBits(kStatementReady);
  }
  return ok;
}

}  // namespace vantorel
