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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/odbc_environment.h"

namespace vantorel::testing {

struct FakeDiagRecord {
  std::u16string state;
  int32_t native = 1;
  std::u16string text;
};

// One cell of a result row: null, a number or a text. It is converted to the
// C type the column is bound with (texts to SQL_C_WCHAR, numbers to the
// integer and bit types).
struct FakeCell {
  static FakeCell Null() { return {}; }
  static FakeCell Number(int64_t value) { return {Kind::kNumber, value, {}}; }
  static FakeCell Text(std::u16string value) { return {Kind::kText, 0, std::move(value)}; }

  enum class Kind { kNull, kNumber, kText } kind = Kind::kNull;
  int64_t number = 0;
  std::u16string text;
};

using FakeRow = std::vector<FakeCell>;

struct FakeResultSet {
  std::vector<FakeRow> rows;
};

// How the driver answers one SQL text.
struct FakeResponse {
  SQLRETURN code = SQL_SUCCESS;
  std::vector<FakeDiagRecord> diagnostics = {};
  // Rows of a single text column.
  std::vector<std::u16string> rows = {};
  // When not 0, the call answers SQL_STILL_EXECUTING and CompleteAsync keeps
  // answering it this many times before it gives `code`.
  int still_executing_polls = 0;
  // A still-executing call that a cancel does not end.
  bool ignores_cancel = false;
  // The call blocks its thread until the statement is cancelled, then fails
  // with HY008.
  bool blocks_until_cancel = false;
  // Result sets of any number of columns; when given they replace `rows`.
  // Fetch reads one row, FetchScroll a block of the rowset size into
  // column-wise bound arrays, MoreResults moves to the next set.
  std::vector<FakeResultSet> result_sets = {};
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

  // Captured.
  std::vector<std::u16string> connection_strings;
  std::vector<std::u16string> executed;  // SQL texts, wide and narrow
  std::vector<std::u16string> executed_prepared;  // ExecutionKey of every Execute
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

}  // namespace vantorel::testing
