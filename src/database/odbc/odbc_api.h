#pragma once
// The ODBC functions the database layer calls, as one table of function
// pointers. The process binds it to unixODBC; tests bind it to a scripted
// driver. Code that calls ODBC on a Database's handles calls it through the
// table the Database holds (Database::Api), never the driver manager directly,
// so that statement time-outs and test drivers apply to every call.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace vantorel {

// clang-format would split each long entry after its name; the table reads
// better one signature to an entry.
// clang-format off
struct OdbcApi {
  SQLRETURN (*AllocHandle)(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
  SQLRETURN (*FreeHandle)(SQLSMALLINT type, SQLHANDLE handle);
  SQLRETURN (*SetEnvAttr)(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  SQLRETURN (*SetConnectAttrW)(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  SQLRETURN (*DriverConnectW)(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR* out,
                              SQLSMALLINT out_size, SQLSMALLINT* out_length, SQLUSMALLINT completion);
  SQLRETURN (*Disconnect)(SQLHDBC dbc);
  // The 8-bit entry point: the DBMS name is compared as bytes.
  SQLRETURN (*GetInfo)(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length);
  SQLRETURN (*EndTran)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion);

  SQLRETURN (*SetStmtAttrW)(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  SQLRETURN (*ExecDirectW)(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN (*ExecDirect)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
  SQLRETURN (*PrepareW)(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN (*Prepare)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
  SQLRETURN (*Execute)(SQLHSTMT stmt);
  SQLRETURN (*Fetch)(SQLHSTMT stmt);
  SQLRETURN (*FetchScroll)(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset);
  SQLRETURN (*MoreResults)(SQLHSTMT stmt);
  SQLRETURN (*BindCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                       SQLLEN buffer_length, SQLLEN* indicator);
  SQLRETURN (*BindParameter)(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type,
                             SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer,
                             SQLLEN buffer_length, SQLLEN* indicator);
  SQLRETURN (*GetData)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                       SQLLEN buffer_length, SQLLEN* indicator);
  SQLRETURN (*FreeStmt)(SQLHSTMT stmt, SQLUSMALLINT option);
  SQLRETURN (*NumResultCols)(SQLHSTMT stmt, SQLSMALLINT* count);
  SQLRETURN (*RowCount)(SQLHSTMT stmt, SQLLEN* count);
  SQLRETURN (*Cancel)(SQLHSTMT stmt);

  SQLRETURN (*GetDiagFieldW)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                             SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length);
  SQLRETURN (*GetDiagRecW)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                           SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT size, SQLSMALLINT* length);

  // Finishes a call that answered SQL_STILL_EXECUTING and gives its result in
  // `result`. unixODBC has no such entry point (and psqlODBC no asynchronous
  // mode), so it is null there.
  SQLRETURN (*CompleteAsync)(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN* result);

  // Asks a connection attribute (SQL_ATTR_CONNECTION_DEAD after a failure);
  // null for a driver that is never asked.
  SQLRETURN (*GetConnectAttrW)(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                               SQLINTEGER* length) = nullptr;
  // Names and types the result columns (the rows the server writes as XML
  // on PostgreSQL); null for a driver that is never asked.
  SQLRETURN (*DescribeColW)(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT size,
                            SQLSMALLINT* length, SQLSMALLINT* type, SQLULEN* column_size, SQLSMALLINT* digits,
                            SQLSMALLINT* nullable) = nullptr;
  // One attribute of a result column (the type's name tells text that is
  // read as its UTF-8 bytes); null for a driver that is never asked.
  SQLRETURN (*ColAttributeW)(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                             SQLSMALLINT size, SQLSMALLINT* length, SQLLEN* number) = nullptr;
  // Positions the cursor on one row of the fetched row set, so that a value
  // too long for its bound buffer is read whole; null for a driver whose
  // rows are read one at a time.
  SQLRETURN (*SetPos)(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) = nullptr;
};
// clang-format on

// The table bound to the unixODBC driver manager. Its statement-executing
// entries run under the statement time-out watchdog.
const OdbcApi& UnixOdbcApi();

}  // namespace vantorel
