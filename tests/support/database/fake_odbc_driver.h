#pragma once
// A scripted ODBC driver behind the OdbcApi seam, for the paths no live
// PostgreSQL server produces: the SQL Server dialect, asynchronous calls that
// answer SQL_STILL_EXECUTING, many or missing diagnostic records, and calls
// that block until they are cancelled. It captures what the code under test
// sends (connection strings, SQL texts, attributes, cancels).
//
// All members are guarded by `mutex`: tests read and script them between
// calls, and several threads may call the driver at once.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/odbc/odbc_environment.h"

namespace vantorel::test_support {

struct FakeDiagRecord {
  std::u16string state;
  int32_t native = 1;
  std::u16string text;
};

// A result set of several columns; a missing cell is NULL. Cells are texts:
// a column bound as SQL_C_BIT reads "1" or "true" as 1, one bound to an
// integer type (SQL_C_SBIGINT, SQL_C_SLONG, SQL_C_ULONG, SQL_C_SSHORT, SQL_C_USHORT,
// SQL_C_UTINYINT) reads the decimal number and fails with 22003 when it does
// not fit, one bound as SQL_C_CHAR one byte per unit (scripts hold ASCII
// there), one bound as SQL_C_TYPE_TIMESTAMP "YYYY-MM-DD HH:MM:SS" (22007
// otherwise), any other binding the UTF-16 text (cut to the buffer, with 01004).
struct FakeResultSet {
  SQLSMALLINT columns = 1;
  std::vector<std::vector<std::optional<std::u16string>>> rows = {};
  // What SQLRowCount answers for the set: with no columns, a set that only
  // reports the rows a statement changed.
  SQLLEN row_count = 0;
  // When not empty, the statement that was to give this set failed:
  // SQLMoreResults answers SQL_ERROR with these records on reaching it.
  std::vector<FakeDiagRecord> error = {};
};

// How the driver answers one SQL text.
struct FakeResponse {
  SQLRETURN code = SQL_SUCCESS;
  std::vector<FakeDiagRecord> diagnostics = {};
  // Rows of a single text column.
  std::vector<std::u16string> rows = {};
  // When given, the result sets in place of `rows`: the first one right after
  // the call, each further one after SQLMoreResults. A fetch fills as many
  // rows as the rowset size (SQL_ATTR_ROW_ARRAY_SIZE) into column-wise bound
  // arrays, with the row-status array and the rows-fetched counter.
  std::vector<FakeResultSet> sets = {};
  // When given, the n-th run of the text delivers sets_by_run[n] in place
  // of `sets` (the last entry once they run out).
  std::vector<std::vector<FakeResultSet>> sets_by_run = {};
  // When not 0, the call answers SQL_STILL_EXECUTING and CompleteAsync keeps
  // answering it this many times before it gives `code`.
  int still_executing_polls = 0;
  // A still-executing call that a cancel does not end.
  bool ignores_cancel = false;
  // The call blocks its thread until the statement is cancelled, then fails
  // with HY008.
  bool blocks_until_cancel = false;
  // Integer values the call puts into its output (and input/output)
  // parameters, in the order of their numbers: the n-th run of the text
  // takes outputs[n], the last entry once they run out.
  std::vector<std::vector<int64_t>> outputs = {};
};

// A column of the current row read with SQLGetData: its bytes (UTF-16LE
// for reads as SQL_C_WCHAR, which get a two-byte terminator after each
// piece), given in pieces as large as the caller's buffer. Each call
// reports what remains, or SQL_NO_TOTAL while more than the piece remains
// when `no_total` is set; a call after the last piece answers SQL_NO_DATA.
// Every row a fetch brings is read from the start again.
struct FakeLongColumn {
  std::string bytes;
  bool null = false;
  bool no_total = false;
  // When not 0: the n-th call on the column (from 1) answers as `failure`
  // says (its code and diagnostics, or a call still executing).
  int fail_at_call = 0;
  FakeResponse failure = {};
};

// One SQLGetData call as the driver saw it.
struct FakeGetDataCall {
  SQLUSMALLINT column = 0;
  SQLSMALLINT c_type = 0;
  SQLLEN buffer_length = 0;
};

// One BindParameter call as the driver saw it.
struct FakeBoundParameter {
  SQLUSMALLINT number = 0;
  SQLSMALLINT direction = 0;
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  SQLPOINTER buffer = nullptr;
  SQLULEN column_size = 0;
  SQLSMALLINT digits = 0;
  // The length indicator at bind time (SQL_NULL_DATA for NULL), and the
  // bytes of an input: as many as the indicator gives when they fit the
  // buffer length, else those of a fixed-size C type.
  SQLLEN indicator = 0;
  std::string bytes = {};
  // Where the driver writes an output's length, as a driver does with the
  // value.
  SQLLEN* length_out = nullptr;
  // The statement it was bound on.
  SQLHSTMT statement = nullptr;
};

struct FakeHandle;

class FakeOdbcDriver {
 public:
  FakeOdbcDriver();
  ~FakeOdbcDriver();
  FakeOdbcDriver(const FakeOdbcDriver&) = delete;
  FakeOdbcDriver& operator=(const FakeOdbcDriver&) = delete;

  // The function table and an environment allocated from this driver.
  OdbcEnvironment environment() const;

  // The key of one execution of a prepared text: the text followed by the
  // values of its SQL_C_WCHAR parameters, in order.
  static std::u16string ExecutionKey(std::u16string_view sql, const std::vector<std::u16string>& parameters);

  // Replaces the pending diagnostic records of a handle.
  void SetDiagnostics(SQLHANDLE handle, std::vector<FakeDiagRecord> records);

  std::mutex mutex;
  std::condition_variable cancelled;  // signalled by every cancel

  // Script.
  std::string dbms_name = "Microsoft SQL Server";
  SQLUINTEGER async_mode = SQL_AM_NONE;
  SQLRETURN connect_code = SQL_SUCCESS;
  std::vector<FakeDiagRecord> connect_diagnostics;
  std::map<std::u16string, FakeResponse> responses;  // by SQL text; others succeed without rows
  // Executions of prepared statements by ExecutionKey; others succeed without
  // rows.
  std::map<std::u16string, FakeResponse> executions;
  // Columns SQLGetData reads, by number; others answer SQL_NO_DATA.
  std::map<SQLUSMALLINT, FakeLongColumn> long_columns;

  // Captured.
  std::vector<std::u16string> connection_strings;
  std::vector<std::u16string> executed;           // SQL texts, wide and narrow
  std::vector<SQLHSTMT> executed_on;              // the statement of each of `executed`
  std::vector<std::u16string> executed_prepared;  // ExecutionKey of every Execute
  std::map<std::u16string, size_t> runs;          // executions by SQL text
  std::vector<FakeBoundParameter> bound_parameters;
  std::vector<FakeGetDataCall> get_data_calls;
  std::vector<std::pair<SQLINTEGER, SQLULEN>> statement_attributes;
  std::vector<std::pair<SQLINTEGER, SQLULEN>> connection_attributes;
  std::vector<SQLUSMALLINT> free_stmt_options;
  int handles_allocated[4] = {};  // by handle type (env, dbc, stmt, desc) minus 1
  int handles_freed[4] = {};
  int disconnects = 0;
  int cancels = 0;
  int complete_async_calls = 0;

 private:
  FakeHandle* environment_;
};

}  // namespace vantorel::test_support
