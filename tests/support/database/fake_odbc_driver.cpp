/*
 * Answers ODBC calls from a script instead of a database, through the function table kFakeApi.
 * Handles are FakeHandle objects that point back to their FakeOdbcDriver, so a call reaches the
 * script and the capture lists from the handle it is given, and works on them under the driver's
 * mutex. An execution finds its response by text and loads the result sets into the statement
 * handle, where Fetch and MoreResults step through them; GetData reads the driver's long columns
 * instead. A call that answers SQL_STILL_EXECUTING parks its response in the handle until
 * CompleteAsync hands it over, and Cancel can change that parked outcome or wake a blocked
 * execution.
 */
#include "fake_odbc_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "database/statements/statement_watchdog.h"

namespace vantorel::test_support {

struct FakeBinding {
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLPOINTER buffer = nullptr;
  SQLLEN size = 0;
  SQLLEN* indicator = nullptr;
};

// One struct serves environments, connections and statements alike; the fields after the
// diagnostics matter only for statements.
struct FakeHandle {
  FakeHandle(FakeOdbcDriver* owner, SQLSMALLINT handle_type) : driver(owner), type(handle_type) {}

  FakeOdbcDriver* driver;
  SQLSMALLINT type;
  std::vector<FakeDiagRecord> diagnostics;
  // Statements: the result sets of the last execution, where the reading
  // stands, and the bound columns.
  std::vector<FakeResultSet> sets;
  // The set being read and the first row in it not yet fetched. An index at or past the end of
  // `sets` means there is no current set, which the readers check before they index.
  size_t set_index = 0;
  size_t next_row = 0;
  std::map<SQLUSMALLINT, FakeBinding> bindings;
  // The map's order by parameter number matters: Execute builds its key and WriteOutputs hands out
  // values by walking it, whatever order the parameters were bound in.
  std::map<SQLUSMALLINT, FakeBoundParameter> parameters;
  std::u16string prepared;
  // Block fetches.
  SQLULEN row_array_size = 1;
  SQLULEN* rows_fetched = nullptr;
  SQLUSMALLINT* row_status = nullptr;
  // A call that answered SQL_STILL_EXECUTING.
  bool executing = false;
  int polls_left = 0;
  bool ignores_cancel = false;
  // A copy of the scripted response, so that Cancel can turn it into a failure without changing
  // the script for later runs.
  FakeResponse final_response;
  // The run number is kept because the driver's counter has already moved on by the time
  // CompleteAsync picks the result sets.
  size_t final_run = 0;
  // A blocking call waits for this.
  bool cancel_requested = false;
  // SQLGetData: per column the bytes handed out and the calls made, and the
  // columns read to their end.
  std::map<SQLUSMALLINT, size_t> read_offsets;
  std::map<SQLUSMALLINT, int> get_data_calls;
  // Kept apart from the offsets because an empty value has offset 0 both before and after it is
  // read; the flag lets it answer once with length 0 and then with SQL_NO_DATA.
  std::map<SQLUSMALLINT, bool> read_done;
};

namespace {

FakeHandle* Handle(SQLHANDLE handle) { return static_cast<FakeHandle*>(handle); }

// With SQL_NTS the text must be terminated; otherwise `length` counts UTF-16 units, not bytes. The
// cast relies on SQLWCHAR being 16 bits wide.
std::u16string Text(const SQLWCHAR* text, SQLINTEGER length) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  if (length == SQL_NTS) return std::u16string(units);
  return std::u16string(units, static_cast<size_t>(length));
}

// The sets a response delivers: its own, or its single-column rows as one set.
std::vector<FakeResultSet> ResultSets(const FakeResponse& response, size_t run) {
  // The most specific script wins: sets_by_run, then sets, then rows. The run is clamped to the
  // last entry, so with two entries runs 0, 1, 2 and 3 deliver entries 0, 1, 1 and 1.
  if (!response.sets_by_run.empty()) return response.sets_by_run[std::min(run, response.sets_by_run.size() - 1)];
  if (!response.sets.empty()) return response.sets;
  // With no rows scripted this still gives one empty set, so the statement has a current set whose
  // first fetch answers SQL_NO_DATA.
  FakeResultSet set;
  for (const std::u16string& row : response.rows) set.rows.push_back({row});
  return {set};
}

// Puts the reading position back to the first row of the first set together with the new sets, so
// no position from an earlier execution carries over.
void Deliver(FakeHandle* handle, const FakeResponse& response, size_t run) {
  handle->sets = ResultSets(response, run);
  handle->set_index = 0;
  handle->next_row = 0;
}

// Copies one cell into element `index` of a column-wise bound array.
// Answers the SQLSTATE of a failed conversion, or empty; sets `truncated`
// when a text did not fit.
std::u16string CopyCell(const std::optional<std::u16string>& cell, const FakeBinding& binding, size_t index,
                        bool& truncated) {
  SQLLEN* indicator = binding.indicator ? binding.indicator + index : nullptr;
  if (!cell) {
    // A NULL can only be reported through the indicator, so a column bound without one fails with
    // 22002, as ODBC prescribes.
    if (!indicator) return u"22002";
    *indicator = SQL_NULL_DATA;
    return {};
  }
  // The argument's value is unused; its type alone selects the target type T, whose limits and
  // size the conversion applies.
  const auto number = [&](auto typed) -> std::u16string {
    using T = decltype(typed);
    long long value = 0;
    try {
      // stoll throws on text without a leading number, such as "abc", and that becomes 22018.
      value = std::stoll(std::string(cell->begin(), cell->end()));
    } catch (const std::exception&) {
      return u"22018";
    }
    // The upper limit is compared as unsigned only for positive values, since a negative one would
    // turn into a huge number. For SQLCHAR, 255 passes, 256 exceeds the maximum and -1 falls below
    // the minimum; both of the latter give 22003.
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        (value > 0 && static_cast<unsigned long long>(value) > std::numeric_limits<T>::max())) {
      return u"22003";
    }
    static_cast<T*>(binding.buffer)[index] = static_cast<T>(value);
    if (indicator) *indicator = sizeof(T);
    return {};
  };
  switch (binding.c_type) {
    case SQL_C_BIT:
      // Any text other than "1" or "true" reads as 0; this conversion has no failure case.
      static_cast<unsigned char*>(binding.buffer)[index] = *cell == u"1" || *cell == u"true" ? 1 : 0;
      if (indicator) *indicator = 1;
      return {};
    case SQL_C_SLONG:
      return number(SQLINTEGER{});
    case SQL_C_SBIGINT:
      return number(SQLBIGINT{});
    case SQL_C_ULONG:
      return number(SQLUINTEGER{});
    case SQL_C_SSHORT:
      return number(SQLSMALLINT{});
    case SQL_C_USHORT:
      return number(SQLUSMALLINT{});
    case SQL_C_UTINYINT:
      return number(SQLCHAR{});
    case SQL_C_TYPE_TIMESTAMP: {
      // "YYYY-MM-DD HH:MM:SS", fraction 0.
      int fields[6] = {};
      const std::string text(cell->begin(), cell->end());
      // All six fields must be read, so a date without a time stops at three and fails with 22007.
      if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                      &fields[5]) != 6) {
        return u"22007";
      }
      auto* stamp = static_cast<SQL_TIMESTAMP_STRUCT*>(binding.buffer) + index;
      *stamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(fields[0]),
                                    static_cast<SQLUSMALLINT>(fields[1]),
                                    static_cast<SQLUSMALLINT>(fields[2]),
                                    static_cast<SQLUSMALLINT>(fields[3]),
                                    static_cast<SQLUSMALLINT>(fields[4]),
                                    static_cast<SQLUSMALLINT>(fields[5]),
                                    0};
      if (indicator) *indicator = sizeof(SQL_TIMESTAMP_STRUCT);
      return {};
    }
    case SQL_C_CHAR: {
      // One byte per unit: the scripts hold ASCII texts.
      auto* bytes = static_cast<char*>(binding.buffer) + index * binding.size;
      // Text elements lie binding.size bytes apart, and one byte of each is kept for the
      // terminator, so the size must be at least 1. With size 4, "hello" is stored as "hel", the
      // indicator says 5 and `truncated` is set: the full length tells the caller how much room
      // the text needs.
      const size_t room = static_cast<size_t>(binding.size) - 1;
      const size_t copied = std::min(cell->size(), room);
      std::transform(cell->begin(), cell->begin() + static_cast<std::ptrdiff_t>(copied), bytes,
                     [](char16_t unit) { return static_cast<char>(unit); });
      bytes[copied] = 0;
      if (copied < cell->size()) truncated = true;
      if (indicator) *indicator = static_cast<SQLLEN>(cell->size());
      return {};
    }
    default: {
      auto* units = reinterpret_cast<char16_t*>(static_cast<char*>(binding.buffer) + index * binding.size);
      // The size is in bytes and the room in units, less one for the terminator. A 10-byte buffer
      // holds four units, so "hello" is cut to "hell", while the indicator reports the full 10
      // bytes.
      const size_t room = static_cast<size_t>(binding.size) / sizeof(char16_t) - 1;
      const size_t copied = std::min(cell->size(), room);
      std::copy_n(cell->begin(), copied, units);
      units[copied] = 0;
      if (copied < cell->size()) truncated = true;
      if (indicator) *indicator = static_cast<SQLLEN>(cell->size() * sizeof(char16_t));
      return {};
    }
  }
}

// Widens each byte to one UTF-16 unit, so narrow and wide calls look up the same script entry when
// the text is ASCII.
std::u16string Text(const SQLCHAR* text, SQLINTEGER length) {
  const char* bytes = reinterpret_cast<const char*>(text);
  const size_t n = length == SQL_NTS ? std::strlen(bytes) : static_cast<size_t>(length);
  return std::u16string(bytes, bytes + n);
}

// The new handle inherits the driver of its parent, which is how a statement reaches the script
// that began with the environment. ODBC numbers handle types from 1, so a statement, type 3, is
// counted in slot 2.
SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  FakeOdbcDriver* driver = Handle(input)->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  *output = new FakeHandle(driver, type);
  ++driver->handles_allocated[type - 1];
  return SQL_SUCCESS;
}

SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  // The driver is read out before the delete because the lock still needs its mutex after the
  // handle is gone.
  FakeOdbcDriver* driver = Handle(handle)->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  ++driver->handles_freed[type - 1];
  delete Handle(handle);
  return SQL_SUCCESS;
}

SQLRETURN SetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  FakeOdbcDriver* driver = Handle(dbc)->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  // Attribute values travel in the pointer argument, so integers and real pointers are both
  // recorded as plain numbers.
  driver->connection_attributes.emplace_back(attribute, reinterpret_cast<SQLULEN>(value));
  return SQL_SUCCESS;
}

SQLRETURN DriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR*, SQLSMALLINT,
                         SQLSMALLINT*, SQLUSMALLINT) {
  FakeHandle* handle = Handle(dbc);
  FakeOdbcDriver* driver = handle->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  driver->connection_strings.push_back(Text(in, in_length));
  // The records are set whatever connect_code says, so a script can pair a successful connection
  // with warnings.
  handle->diagnostics = driver->connect_diagnostics;
  return driver->connect_code;
}

SQLRETURN Disconnect(SQLHDBC dbc) {
  FakeOdbcDriver* driver = Handle(dbc)->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  ++driver->disconnects;
  return SQL_SUCCESS;
}

SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  FakeOdbcDriver* driver = Handle(dbc)->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  switch (type) {
    case SQL_DBMS_NAME: {
      // Leaves one byte for the terminator, so `size` must be at least 1. The length reported is
      // that of the whole name, even when the copy was cut.
      const size_t n = std::min(driver->dbms_name.size(), static_cast<size_t>(size - 1));
      std::memcpy(value, driver->dbms_name.data(), n);
      static_cast<char*>(value)[n] = 0;
      if (length) *length = static_cast<SQLSMALLINT>(driver->dbms_name.size());
      return SQL_SUCCESS;
    }
    case SQL_ASYNC_MODE:
      *static_cast<SQLUINTEGER*>(value) = driver->async_mode;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN EndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) { return SQL_SUCCESS; }

SQLRETURN SetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  FakeHandle* handle = Handle(stmt);
  FakeOdbcDriver* driver = handle->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  // Each attribute is recorded, but only the three below change how Fetch works. The two pointers
  // are kept, not read here, so what they point to must still exist when rows are fetched.
  driver->statement_attributes.emplace_back(attribute, reinterpret_cast<SQLULEN>(value));
  if (attribute == SQL_ATTR_ROW_ARRAY_SIZE) handle->row_array_size = reinterpret_cast<SQLULEN>(value);
  if (attribute == SQL_ATTR_ROWS_FETCHED_PTR) handle->rows_fetched = static_cast<SQLULEN*>(value);
  if (attribute == SQL_ATTR_ROW_STATUS_PTR) handle->row_status = static_cast<SQLUSMALLINT*>(value);
  return SQL_SUCCESS;
}

size_t FakeFixedValueSize(SQLSMALLINT c_type);

void WriteOutput(const FakeBoundParameter& parameter, int64_t value) {
  switch (parameter.c_type) {
    case SQL_C_SSHORT:
      *static_cast<int16_t*>(parameter.buffer) = static_cast<int16_t>(value);
      break;
    case SQL_C_SLONG:
      *static_cast<int32_t*>(parameter.buffer) = static_cast<int32_t>(value);
      break;
    case SQL_C_SBIGINT:
      *static_cast<int64_t*>(parameter.buffer) = value;
      break;
    default:
      // For a C type not listed above, both the buffer and the length stay as they were.
      return;
  }
  if (parameter.length_out != nullptr)
    *parameter.length_out = static_cast<SQLLEN>(FakeFixedValueSize(parameter.c_type));
}

void WriteOutputs(FakeHandle* handle, const std::vector<int64_t>& values) {
  size_t next = 0;
  // Pairs values with output parameters in number order and skips inputs. With 1 as input, 2 as
  // output and 3 as input/output, the values {7, 9} put 7 into 2 and 9 into 3. Outputs left
  // without a value keep their content, and surplus values are ignored.
  for (const auto& [number, parameter] : handle->parameters) {
    if (next == values.size()) break;
    if (parameter.direction == SQL_PARAM_OUTPUT || parameter.direction == SQL_PARAM_INPUT_OUTPUT) {
      WriteOutput(parameter, values[next++]);
    }
  }
}

// Runs one SQL text, or one execution of a prepared text (by its
// ExecutionKey), by its scripted response.
SQLRETURN Run(SQLHSTMT stmt, const std::u16string& text, bool prepared = false) {
  FakeHandle* handle = Handle(stmt);
  FakeOdbcDriver* driver = handle->driver;
  // Declared before the lock, so it is constructed before the mutex is taken and destroyed after
  // it is released. Nothing the watchdog does in those two steps runs under the mutex that Cancel
  // needs as well.
  StatementWatchdog::Arm arm(StatementWatchdog::Instance(), stmt);
  std::unique_lock<std::mutex> lock(driver->mutex);
  const std::map<std::u16string, FakeResponse>& script = prepared ? driver->executions : driver->responses;
  (prepared ? driver->executed_prepared : driver->executed).push_back(text);
  // Keeps executed_on in step with `executed`. For a prepared text both entries were already made
  // when it was prepared.
  if (!prepared) driver->executed_on.push_back(stmt);
  // The old count is the zero-based run number that picks the entries of sets_by_run and outputs.
  // Unscripted texts are counted too.
  const size_t run = driver->runs[text]++;
  // Cleared before the script is searched, so an unscripted text succeeds without showing rows or
  // diagnostics of the previous execution, and an earlier cancel cannot end this call at once.
  handle->diagnostics.clear();
  handle->sets.clear();
  handle->next_row = 0;
  handle->cancel_requested = false;
  auto it = script.find(text);
  if (it == script.end()) return SQL_SUCCESS;
  const FakeResponse& response = it->second;
  if (response.blocks_until_cancel) {
    // Waiting releases the mutex, without which Cancel could not get in from another thread. The
    // condition variable is shared by all statements, so the predicate lets a wake-up meant for
    // another one pass.
    driver->cancelled.wait(lock, [&] { return handle->cancel_requested; });
    handle->diagnostics = {{u"HY008", 0, u"Operation canceled"}};
    return SQL_ERROR;
  }
  if (response.still_executing_polls > 0) {
    // Nothing is delivered yet: the handle has no result sets until CompleteAsync finishes the
    // call.
    handle->executing = true;
    handle->polls_left = response.still_executing_polls;
    handle->ignores_cancel = response.ignores_cancel;
    handle->final_response = response;
    handle->final_run = run;
    return SQL_STILL_EXECUTING;
  }
  handle->diagnostics = response.diagnostics;
  Deliver(handle, response, run);
  // Uses the same clamping as the result sets: once the entries run out, the last one is used
  // again.
  if (!response.outputs.empty()) WriteOutputs(handle, response.outputs[std::min(run, response.outputs.size() - 1)]);
  return response.code;
}

SQLRETURN ExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) { return Run(stmt, Text(text, length)); }
SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) { return Run(stmt, Text(text, length)); }

// Preparing records the text in `executed` but neither looks up a response nor counts a run;
// Execute does both later, under the key that includes the parameter values.
SQLRETURN Prepared(SQLHSTMT stmt, std::u16string text) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  handle->driver->executed.push_back(text);
  handle->driver->executed_on.push_back(stmt);
  handle->prepared = std::move(text);
  return SQL_SUCCESS;
}

SQLRETURN PrepareW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) { return Prepared(stmt, Text(text, length)); }
SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) { return Prepared(stmt, Text(text, length)); }

SQLRETURN Execute(SQLHSTMT stmt) {
  FakeHandle* handle = Handle(stmt);
  std::vector<std::u16string> values;
  std::u16string prepared;
  {
    std::lock_guard<std::mutex> lock(handle->driver->mutex);
    // Parameter buffers are read now and not at binding, so a caller can bind once, change the
    // buffer and execute again under a different key. The text must be terminated, since the
    // indicator is not consulted.
    for (const auto& [number, parameter] : handle->parameters) {
      if (parameter.c_type == SQL_C_WCHAR) values.emplace_back(static_cast<const char16_t*>(parameter.buffer));
    }
    prepared = handle->prepared;
  }
  return Run(stmt, FakeOdbcDriver::ExecutionKey(prepared, values), true);
}

// Fills up to the rowset size of rows into the bound columns.
SQLRETURN Fetch(SQLHSTMT stmt) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  if (handle->set_index >= handle->sets.size()) return SQL_NO_DATA;
  const FakeResultSet& set = handle->sets[handle->set_index];
  if (handle->next_row >= set.rows.size()) return SQL_NO_DATA;
  // The last rowset may be short: five rows with a rowset size of 2 arrive as 2, 2 and 1, and the
  // next fetch answers SQL_NO_DATA.
  const size_t count = std::min<size_t>(handle->row_array_size, set.rows.size() - handle->next_row);
  bool truncated = false;
  for (size_t i = 0; i < count; ++i) {
    const auto& row = set.rows[handle->next_row + i];
    for (const auto& [column, binding] : handle->bindings) {
      // Columns count from 1. A bound column beyond the end of the scripted row reads as NULL, so
      // it needs an indicator too.
      const std::u16string state =
          CopyCell(column <= row.size() ? row[column - 1] : std::nullopt, binding, i, truncated);
      if (!state.empty()) {
        // Returns before next_row moves on and before the row counter and statuses are written, so
        // another fetch starts at the same rows again.
        handle->diagnostics = {{state, 1, u"Conversion failed"}};
        return SQL_ERROR;
      }
    }
  }
  handle->next_row += count;
  // Each fetched row's long columns are read from their start.
  handle->read_offsets.clear();
  handle->read_done.clear();
  handle->get_data_calls.clear();
  if (handle->rows_fetched) *handle->rows_fetched = count;
  if (handle->row_status) {
    // Covers the whole rowset and not just the rows delivered, so slots past a short last block do
    // not keep the status of the block before.
    for (size_t i = 0; i < handle->row_array_size; ++i) {
      handle->row_status[i] = i < count ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
    }
  }
  // Truncation is only a warning, so it is reported once after all rows of the block have been
  // copied.
  if (!truncated) return SQL_SUCCESS;
  handle->diagnostics = {{u"01004", 1, u"String data, right truncated"}};
  return SQL_SUCCESS_WITH_INFO;
}

// Orientation and offset are ignored; each call reads the next block forward.
SQLRETURN FetchScroll(SQLHSTMT stmt, SQLSMALLINT, SQLLEN) { return Fetch(stmt); }
SQLRETURN MoreResults(SQLHSTMT stmt) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  // Stops on the last set instead of stepping past it, so column and row counts still answer for
  // that set after SQL_NO_DATA.
  if (handle->set_index + 1 >= handle->sets.size()) return SQL_NO_DATA;
  ++handle->set_index;
  handle->next_row = 0;
  const std::vector<FakeDiagRecord>& error = handle->sets[handle->set_index].error;
  // The index already stands on the failed set, so a further call goes on to the one after it.
  if (!error.empty()) {
    handle->diagnostics = error;
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                  SQLLEN* indicator) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  // Fetch looks up cell column - 1, so numbers must start at 1; ODBC reserves column 0 for
  // bookmarks.
  if (column == 0) return SQL_ERROR;
  handle->bindings[column] = FakeBinding{c_type, buffer, size, indicator};
  return SQL_SUCCESS;
}

// The size of a value of a fixed-size C type; 0 for the others.
size_t FakeFixedValueSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
      return 1;
    default:
      return 0;
  }
}

SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type,
                        SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer,
                        SQLLEN buffer_length, SQLLEN* indicator) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  FakeBoundParameter parameter{number, direction, c_type, sql_type, buffer, column_size, digits};
  parameter.length_out = indicator;
  parameter.statement = stmt;
  if (indicator != nullptr) {
    parameter.indicator = *indicator;
    // Only what the caller vouches the buffer holds: an input whose length
    // lies within the buffer's.
    if (direction == SQL_PARAM_INPUT && *indicator > 0 && *indicator <= buffer_length && buffer != nullptr) {
      // An indicator of 5 with a 10-byte buffer captures 5 bytes.
      parameter.bytes.assign(static_cast<const char*>(buffer), static_cast<size_t>(*indicator));
    } else if (direction == SQL_PARAM_INPUT && *indicator != SQL_NULL_DATA && buffer != nullptr) {
      // A fixed-size input need not give a usable length: SQL_C_SBIGINT with an indicator of 0
      // still captures 8 bytes. For a text type the size is 0, so SQL_NTS leaves `bytes` empty.
      parameter.bytes.assign(static_cast<const char*>(buffer), FakeFixedValueSize(c_type));
    }
  }
  // The statement keeps only the latest binding of a number, while the driver's list keeps each
  // binding in call order.
  handle->parameters[number] = parameter;
  handle->driver->bound_parameters.push_back(parameter);
  return SQL_SUCCESS;
}

SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                  SQLLEN* indicator) {
  FakeHandle* handle = Handle(stmt);
  FakeOdbcDriver* driver = handle->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  // Recorded before the column is looked up, so reads of unscripted columns show up in the capture
  // as well.
  driver->get_data_calls.push_back(FakeGetDataCall{column, c_type, size});
  const auto found = driver->long_columns.find(column);
  if (found == driver->long_columns.end()) return SQL_NO_DATA;
  const FakeLongColumn& content = found->second;
  const int call = ++handle->get_data_calls[column];
  // Counting starts at 1, so a fail_at_call of 0 matches no call. The failing call leaves the
  // offset alone, and the next one resumes where the last piece ended.
  if (call == content.fail_at_call) {
    const FakeResponse& failure = content.failure;
    if (failure.still_executing_polls > 0) {
      handle->executing = true;
      handle->polls_left = failure.still_executing_polls;
      handle->ignores_cancel = failure.ignores_cancel;
      handle->final_response = failure;
      return SQL_STILL_EXECUTING;
    }
    handle->diagnostics = failure.diagnostics;
    return failure.code;
  }
  if (handle->read_done[column]) return SQL_NO_DATA;
  if (content.null) {
    *indicator = SQL_NULL_DATA;
    handle->read_done[column] = true;
    return SQL_SUCCESS;
  }
  size_t& offset = handle->read_offsets[column];
  const size_t remaining = content.bytes.size() - offset;
  const size_t terminator = c_type == SQL_C_WCHAR ? 2 : 0;
  // Room for the terminator is taken off first, then the rest is rounded down to whole units: a
  // 7-byte buffer for SQL_C_WCHAR leaves 5 and takes 4. A buffer no larger than the terminator
  // gets no data but still learns the length, and the offset stays put.
  size_t room = size > static_cast<SQLLEN>(terminator) ? static_cast<size_t>(size) - terminator : 0;
  if (terminator != 0) room &= ~size_t{1};
  const size_t count = std::min(room, remaining);
  auto* out = static_cast<char*>(buffer);
  if (count > 0) std::memcpy(out, content.bytes.data() + offset, count);
  if (terminator != 0 && size >= 2) out[count] = out[count + 1] = 0;
  *indicator = content.no_total && count < remaining ? SQL_NO_TOTAL : static_cast<SQLLEN>(remaining);
  // The indicator was set from what remained before this piece: 20 bytes read 8 at a time report
  // 20, 12 and 4.
  offset += count;
  if (count < remaining) {
    handle->diagnostics = {{u"01004", 0, u"String data, right truncated"}};
    return SQL_SUCCESS_WITH_INFO;
  }
  handle->read_done[column] = true;
  return SQL_SUCCESS;
}

SQLRETURN FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  handle->driver->free_stmt_options.push_back(option);
  // Each option clears only its own part, and none drops the prepared text. After SQL_CLOSE the
  // bindings and parameters remain, so the statement can be executed again as it stands.
  if (option == SQL_UNBIND) handle->bindings.clear();
  if (option == SQL_RESET_PARAMS) handle->parameters.clear();
  if (option == SQL_CLOSE) handle->sets.clear();
  return SQL_SUCCESS;
}

SQLRETURN NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  // Without a current set the answer is one column, so an unscripted text looks like a query with
  // an empty result.
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  *count = handle->set_index < handle->sets.size() ? handle->sets[handle->set_index].columns : SQLSMALLINT{1};
  return SQL_SUCCESS;
}

SQLRETURN RowCount(SQLHSTMT stmt, SQLLEN* count) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  *count = handle->set_index < handle->sets.size() ? handle->sets[handle->set_index].row_count : SQLLEN{0};
  return SQL_SUCCESS;
}

SQLRETURN Cancel(SQLHSTMT stmt) {
  FakeHandle* handle = Handle(stmt);
  FakeOdbcDriver* driver = handle->driver;
  std::lock_guard<std::mutex> lock(driver->mutex);
  ++driver->cancels;
  handle->cancel_requested = true;
  // Cancelling does not finish the call itself; it makes the next CompleteAsync report HY008. With
  // ignores_cancel set, only the count and the request are recorded.
  if (handle->executing && !handle->ignores_cancel) {
    handle->polls_left = 0;
    handle->final_response.code = SQL_ERROR;
    handle->final_response.diagnostics = {{u"HY008", 0, u"Operation canceled"}};
  }
  // Wakes all waiters because they share one condition variable; waking a single one might pick a
  // statement that was not cancelled.
  driver->cancelled.notify_all();
  return SQL_SUCCESS;
}

SQLRETURN CompleteAsync(SQLSMALLINT, SQLHANDLE stmt, SQLRETURN* result) {
  FakeHandle* handle = Handle(stmt);
  std::lock_guard<std::mutex> lock(handle->driver->mutex);
  ++handle->driver->complete_async_calls;
  // With no call pending the function itself fails and leaves `result` unset. Otherwise it returns
  // SQL_SUCCESS and the outcome of the pending call goes into `result`.
  if (!handle->executing) return SQL_ERROR;
  // With still_executing_polls at 2, two calls answer SQL_STILL_EXECUTING and the third gives the
  // final code. While ignores_cancel is set, the call stays executing however often it is polled.
  if (handle->ignores_cancel || handle->polls_left > 0) {
    if (handle->polls_left > 0) --handle->polls_left;
    *result = SQL_STILL_EXECUTING;
    return SQL_SUCCESS;
  }
  handle->executing = false;
  handle->diagnostics = handle->final_response.diagnostics;
  Deliver(handle, handle->final_response, handle->final_run);
  *result = handle->final_response.code;
  return SQL_SUCCESS;
}

SQLRETURN GetDiagFieldW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                        SQLSMALLINT, SQLSMALLINT*) {
  FakeHandle* fake = Handle(handle);
  std::lock_guard<std::mutex> lock(fake->driver->mutex);
  // Only the record count is available here; it is a header field, which ODBC reads with record
  // number 0.
  if (record != 0 || field != SQL_DIAG_NUMBER) return SQL_ERROR;
  *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(fake->diagnostics.size());
  return SQL_SUCCESS;
}

SQLRETURN GetDiagRecW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state, SQLINTEGER* native,
                      SQLWCHAR* message, SQLSMALLINT size, SQLSMALLINT* length) {
  FakeHandle* fake = Handle(handle);
  std::lock_guard<std::mutex> lock(fake->driver->mutex);
  // Records are numbered from 1, and running past the last one ends a caller's loop with
  // SQL_NO_DATA. Reading does not remove records, so they can be read again.
  if (record < 1 || static_cast<size_t>(record) > fake->diagnostics.size()) return SQL_NO_DATA;
  const FakeDiagRecord& diag = fake->diagnostics[record - 1];
  auto* state_units = reinterpret_cast<char16_t*>(state);
  // The state buffer must hold six units: five for the SQLSTATE and one for the terminator.
  // Filling it first keeps a shorter scripted state terminated.
  std::fill(state_units, state_units + 6, u'\0');
  std::copy_n(diag.state.begin(), std::min<size_t>(diag.state.size(), 5), state_units);
  *native = diag.native;
  auto* message_units = reinterpret_cast<char16_t*>(message);
  // `size` counts units here, not bytes, and must be at least 1. A message that is cut reports its
  // full length and SQL_SUCCESS_WITH_INFO.
  const size_t n = std::min(diag.text.size(), static_cast<size_t>(size - 1));
  std::copy_n(diag.text.begin(), n, message_units);
  message_units[n] = 0;
  if (length) *length = static_cast<SQLSMALLINT>(diag.text.size());
  return n < diag.text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Designated initializers must follow the order in which OdbcApi declares its members, so a new
// entry has to go in at the matching place.
const OdbcApi kFakeApi = {
    .AllocHandle = AllocHandle,
    .FreeHandle = FreeHandle,
    .SetEnvAttr = SetEnvAttr,
    .SetConnectAttrW = SetConnectAttrW,
    .DriverConnectW = DriverConnectW,
    .Disconnect = Disconnect,
    .GetInfo = GetInfo,
    .EndTran = EndTran,
    .SetStmtAttrW = SetStmtAttrW,
    .ExecDirectW = ExecDirectW,
    .ExecDirect = ExecDirect,
    .PrepareW = PrepareW,
    .Prepare = Prepare,
    .Execute = Execute,
    .Fetch = Fetch,
    .FetchScroll = FetchScroll,
    .MoreResults = MoreResults,
    .BindCol = BindCol,
    .BindParameter = BindParameter,
    .GetData = GetData,
    .FreeStmt = FreeStmt,
    .NumResultCols = NumResultCols,
    .RowCount = RowCount,
    .Cancel = Cancel,
    .GetDiagFieldW = GetDiagFieldW,
    .GetDiagRecW = GetDiagRecW,
    .CompleteAsync = CompleteAsync,
};

}  // namespace

// The root handle is created directly and not through AllocHandle, so it does not appear in
// handles_allocated.
FakeOdbcDriver::FakeOdbcDriver() : environment_(new FakeHandle(this, SQL_HANDLE_ENV)) {}

// The driver owns the environment handle, so it must not also be released through FreeHandle.
// Connections and statements are not tracked here; their users have to free them, and do so while
// the driver still exists.
FakeOdbcDriver::~FakeOdbcDriver() { delete environment_; }

// The result refers to the driver's own environment handle, so the driver must outlive whatever
// uses it.
OdbcEnvironment FakeOdbcDriver::environment() const { return OdbcEnvironment{&kFakeApi, environment_}; }

// For example, "SELECT ?, ?" with the values a and b becomes "SELECT ?, ? <- a, b"; without
// parameters the key is the text alone. Scripts for prepared texts must use exactly this form.
std::u16string FakeOdbcDriver::ExecutionKey(std::u16string_view sql, const std::vector<std::u16string>& parameters) {
  std::u16string key(sql);
  for (size_t i = 0; i < parameters.size(); ++i) {
    key += i == 0 ? u" <- " : u", ";
    key += parameters[i];
  }
  return key;
}

void FakeOdbcDriver::SetDiagnostics(SQLHANDLE handle, std::vector<FakeDiagRecord> records) {
  std::lock_guard<std::mutex> lock(mutex);
  Handle(handle)->diagnostics = std::move(records);
}

}  // namespace vantorel::test_support
