/*
 * Fills the ODBC table with the driver manager's functions, putting a wrapper around the entries
 * that execute, prepare, fetch or read data. The wrapped function is a template argument, so each
 * instantiation is an ordinary function whose address fits the table's pointer type. The other
 * entries, Cancel among them, go straight to the driver manager.
 */
#include "database/odbc/odbc_api.h"

#include "database/statements/statement_watchdog.h"

namespace vantorel {
namespace {

// A statement call that may run long: armed with the statement's time-out,
// if it has one, for as long as it runs.
template <auto Function, typename... Args>
SQLRETURN Watched(SQLHSTMT statement, Args... args) {
  // Must be a named local: an unnamed temporary would be destroyed at the end of this statement,
  // before the call below starts.
  StatementWatchdog::Arm arm(StatementWatchdog::Instance(), statement);
  return Function(statement, args...);
}

}  // namespace

const OdbcApi& UnixOdbcApi() {
  // Built once, at the first call, so the returned reference stays valid for later callers. The
  // designators must keep the order of OdbcApi's members.
  static const OdbcApi api = {
      .AllocHandle = SQLAllocHandle,
      .FreeHandle = SQLFreeHandle,
      .SetEnvAttr = SQLSetEnvAttr,
      .SetConnectAttrW = SQLSetConnectAttrW,
      .DriverConnectW = SQLDriverConnectW,
      .Disconnect = SQLDisconnect,
      .GetInfo = SQLGetInfo,
      .EndTran = SQLEndTran,
      .SetStmtAttrW = SQLSetStmtAttrW,
      .ExecDirectW = Watched<SQLExecDirectW, SQLWCHAR*, SQLINTEGER>,
      .ExecDirect = Watched<SQLExecDirect, SQLCHAR*, SQLINTEGER>,
      .PrepareW = Watched<SQLPrepareW, SQLWCHAR*, SQLINTEGER>,
      .Prepare = Watched<SQLPrepare, SQLCHAR*, SQLINTEGER>,
      .Execute = Watched<SQLExecute>,
      .Fetch = Watched<SQLFetch>,
      .FetchScroll = Watched<SQLFetchScroll, SQLSMALLINT, SQLLEN>,
      .MoreResults = Watched<SQLMoreResults>,
      .BindCol = SQLBindCol,
      .BindParameter = SQLBindParameter,
      .GetData = Watched<SQLGetData, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*>,
      .FreeStmt = SQLFreeStmt,
      .NumResultCols = SQLNumResultCols,
      .RowCount = SQLRowCount,
      .Cancel = SQLCancel,
      .GetDiagFieldW = SQLGetDiagFieldW,
      .GetDiagRecW = SQLGetDiagRecW,
      .CompleteAsync = nullptr,
      .GetConnectAttrW = SQLGetConnectAttrW,
      .DescribeColW = SQLDescribeColW,
      .ColAttributeW = SQLColAttributeW,
      .SetPos = SQLSetPos,
  };
  return api;
}

}  // namespace vantorel
