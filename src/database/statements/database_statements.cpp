// Binding, executing and fetching on the current statement handle. A text of
// the caller's own always runs on the connection's own statement.
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/odbc/odbc_text.h"

namespace vantorel {
namespace {}  // namespace

// The addresses are only recorded here and written by later fetches, so `buffer` and `indicator`
// must live until the column is unbound.
bool Database::BindCol(GeneralLog* log, uint16_t column, int16_t c_type, void* buffer, int32_t buffer_length,
                       SQLLEN* indicator) {
  if (!CheckUsable(log)) return false;
  return SimpleCall(log, Api().BindCol(statement_, column, c_type, buffer, buffer_length, indicator), u"BindCol");
}

// The binding lands on whichever statement is current. Prepare and ExecDirect switch away from a
// cached statement, and bindings made on it do not come along, so bind for them while the
// connection's own statement is current.
bool Database::BindParam(GeneralLog* log, uint16_t number, int16_t c_type, int16_t sql_type, void* buffer,
                         int32_t buffer_length, uint32_t column_size, int16_t digits, int16_t direction,
                         SQLLEN* indicator) {
  if (!CheckUsable(log)) return false;
  return SimpleCall(log,
                    Api().BindParameter(statement_, number, direction, c_type, sql_type, column_size, digits, buffer,
                                        buffer_length, indicator),
                    u"BindParam");
}

bool Database::GetData(GeneralLog* log, uint16_t column, int16_t c_type, void* buffer, SQLLEN buffer_length,
                       SQLLEN* indicator) {
  if (!CheckUsable(log)) return false;
  return CheckResult(log, Api().GetData(statement_, column, c_type, buffer, buffer_length, indicator), u"GetData",
                     nullptr, false, false);
}

// Runs the text already prepared on the current statement. Input buffers are read at this moment,
// so another row needs only new buffer contents and another call.
bool Database::Execute(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  return CheckResult(log, Api().Execute(statement_), u"Execute", nullptr, false, false);
}

bool Database::Prepare(GeneralLog* log, const char16_t* sql) {
  if (!CheckUsable(log)) return false;
  // Switches `statement_` back to the connection's own handle, so it must come before the handle
  // is read below; otherwise this text would be prepared over a cached entry still filed under its
  // old one.
  LeaveCachedStatement();
  return CheckResult(log, Api().PrepareW(statement_, OdbcText(sql), SQL_NTS), sql, nullptr, false, false);
}

bool Database::PrepareNarrow(GeneralLog* log, const char* sql) {
  if (!CheckUsable(log)) return false;
  LeaveCachedStatement();
  return CheckResult(log, Api().Prepare(statement_, OdbcText(sql), SQL_NTS), nullptr, sql, false, false);
}

bool Database::ExecDirect(GeneralLog* log, const char16_t* sql) {
  if (!CheckUsable(log)) return false;
  LeaveCachedStatement();
  return CheckResult(log, Api().ExecDirectW(statement_, OdbcText(sql), SQL_NTS), sql, nullptr, false, false);
}

bool Database::ExecDirectNarrow(GeneralLog* log, const char* sql) {
  if (!CheckUsable(log)) return false;
  LeaveCachedStatement();
  return CheckResult(log, Api().ExecDirect(statement_, OdbcText(sql), SQL_NTS), nullptr, sql, false, false);
}

bool Database::Fetch(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  return CheckResult(log, Api().Fetch(statement_), u"Fetch", nullptr, true, false);
}

// A fetch brings as many rows as SetRowCount set, so `row_status` needs room for that many
// entries.
bool Database::EFetch(GeneralLog* log, int32_t offset, SQLULEN* rows_fetched, SQLUSMALLINT* row_status) {
  if (!CheckUsable(log)) return false;
  const OdbcApi& api = Api();
  bool fetched =
      SimpleCall(log, api.SetStmtAttrW(statement_, SQL_ATTR_ROWS_FETCHED_PTR, rows_fetched, 0), u"SetStmtAttr") &&
      SimpleCall(log, api.SetStmtAttrW(statement_, SQL_ATTR_ROW_STATUS_PTR, row_status, 0), u"SetStmtAttr");
  // SQL_FETCH_NEXT ignores the offset; it is passed as given.
  if (fetched) {
    fetched =
        CheckResult(log, api.FetchScroll(statement_, SQL_FETCH_NEXT, offset), u"EFetchMapped", nullptr, true, false);
  }
  // Detached whatever happened above, even when attaching failed half way:
  // the caller's counter and status array usually live in its stack frame.
  const bool detached_count =
      SimpleCall(log, api.SetStmtAttrW(statement_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), u"SetStmtAttr");
  // Kept in a variable of its own so that this call runs even when the one before failed; joined
  // with &&, the driver could keep a pointer to a dead status array.
  const bool detached_status =
      SimpleCall(log, api.SetStmtAttrW(statement_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), u"SetStmtAttr");
  return fetched && detached_count && detached_status;
}

// With `count` 2 and only one more result set, the first step moves on and the second meets
// SQL_NO_DATA and answers false. A `count` of 0 moves nothing and answers true.
bool Database::NextSet(GeneralLog* log, uint32_t count) {
  if (!CheckUsable(log)) return false;
  // The completion wait answers true only once the call has finished, so a
  // step never ends with the call still running in the background.
  for (uint32_t step = 0; step < count; ++step) {
    const SQLRETURN code = Api().MoreResults(statement_);
    if (code == SQL_NO_DATA) return false;
    if (!CheckResult(log, code, u"NextSet", nullptr, true, false)) return false;
  }
  return true;
}

// Running out of sets is the success here, the opposite of NextSet. Going to the end also brings
// up errors of later results, and ODBC promises output parameters only once all results are
// processed.
bool Database::PassRemainingSets(GeneralLog* log) {
  if (!CheckUsable(log)) return false;
  for (;;) {
    const SQLRETURN code = Api().MoreResults(statement_);
    if (code == SQL_NO_DATA) return true;
    if (!CheckResult(log, code, u"NextSet", nullptr, true, false)) return false;
  }
}

}  // namespace vantorel
