#include "scheduler/force_import_row_batch.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/odbc/odbc_api.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_descriptor.h"
#include "scheduler/force_import_archive_calls.h"

namespace vantorel {
namespace {

size_t Terminator(int16_t c_type) {
  if (c_type == SQL_C_WCHAR) return sizeof(char16_t);
  return c_type == SQL_C_CHAR ? 1 : 0;
}

// One parameter's values for every row, column-wise: element i at
// `stride` * i, its indicator at i; bound with the types and sizes a single
// call binds the first row's value with.
struct BatchColumn {
  StatementParameter binding;
  size_t stride = 0;
  std::vector<uint64_t> words{};  // 8-byte aligned
  std::vector<SQLLEN> indicators{};

  char* Element(size_t row) { return reinterpret_cast<char*>(words.data()) + stride * row; }
};

bool SameKind(const BatchColumn& column, const RoutineParameter& parameter, const RoutineArgument& argument) {
  const StatementParameter other = BindingOf(parameter, argument);
  const StatementParameter& first = column.binding;
  return other.c_type == first.c_type && other.sql_type == first.sql_type && other.digits == first.digits &&
         other.column_size == first.column_size;
}

// The bytes of `argument`'s value that go into its element.
size_t ValueBytes(const BatchColumn& column, const RoutineArgument& argument) {
  const size_t fixed = FixedValueSize(column.binding.c_type);
  if (fixed != 0) return fixed;
  const SQLLEN length = argument.indicator != nullptr ? *argument.indicator : SQL_NULL_DATA;
  return length > 0 ? static_cast<size_t>(length) : 0;
}

// Fills the columns from the rows; false when a row's arguments differ in
// count or kind from the first row's.
bool FillColumns(const RoutineDescriptor& routine, std::span<ForceImportArchiveRow* const> rows,
                 std::vector<BatchColumn>& columns) {
  const std::vector<RoutineArgument>& first = rows[0]->arguments();
  if (first.size() > routine.parameters.size() || first.size() < routine.RequiredArguments()) return false;
  columns.clear();
  columns.reserve(first.size());
  for (size_t i = 0; i < first.size(); ++i) columns.push_back({.binding = BindingOf(routine.parameters[i], first[i])});
  for (size_t i = 0; i < columns.size(); ++i) {
    BatchColumn& column = columns[i];
    size_t widest = 0;
    for (ForceImportArchiveRow* row : rows) {
      const std::vector<RoutineArgument>& arguments = row->arguments();
      if (arguments.size() != first.size() || !SameKind(column, routine.parameters[i], arguments[i])) return false;
      widest = std::max(widest, ValueBytes(column, arguments[i]));
    }
    const size_t fixed = FixedValueSize(column.binding.c_type);
    // A text keeps its terminator; an element of a text or binary is never
    // empty, so that each has its own address.
    column.stride = fixed != 0 ? fixed : std::max<size_t>(widest + Terminator(column.binding.c_type), sizeof(uint64_t));
    column.words.assign((column.stride * rows.size() + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    column.indicators.assign(rows.size(), SQL_NULL_DATA);
    for (size_t r = 0; r < rows.size(); ++r) {
      const RoutineArgument& argument = rows[r]->arguments()[i];
      const SQLLEN indicator = argument.indicator != nullptr ? *argument.indicator : SQL_NULL_DATA;
      column.indicators[r] = indicator;
      if (argument.buffer != nullptr && (fixed != 0 || indicator > 0)) {
        std::memcpy(column.Element(r), argument.buffer, ValueBytes(column, argument));
      }
    }
  }
  return true;
}

bool Bind(Database& connection, std::vector<int32_t>& statuses, std::vector<SQLLEN>& status_indicators,
          std::vector<BatchColumn>& columns) {
  if (!connection.BindParam(nullptr, 1, SQL_C_SLONG, SQL_INTEGER, statuses.data(), 0, 0, 0, SQL_PARAM_INPUT_OUTPUT,
                            status_indicators.data())) {
    return false;
  }
  uint16_t number = 2;
  for (BatchColumn& column : columns) {
    const StatementParameter& binding = column.binding;
    if (!connection.BindParam(nullptr, number++, binding.c_type, binding.sql_type, column.words.data(),
                              static_cast<int32_t>(column.stride), binding.column_size, binding.digits,
                              binding.direction, column.indicators.data())) {
      return false;
    }
  }
  return true;
}

// Reads each call's set: the status first, then the outputs in parameter
// order, into the row's own output buffers.
bool ReadOutputs(Database& connection, const RoutineDescriptor& routine, std::span<ForceImportArchiveRow* const> rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    ForceImportArchiveRow& row = *rows[r];
    if ((r != 0 && !connection.NextSet(nullptr, 1)) || !connection.Fetch(nullptr)) return false;
    // A status the routine left NULL reads as the 0 that went out, as in a
    // single call.
    row.status = 0;
    SQLLEN status_indicator = 0;
    if (!connection.GetData(nullptr, 1, SQL_C_SLONG, &row.status, sizeof(row.status), &status_indicator)) return false;
    uint16_t column = 2;
    std::vector<RoutineArgument>& arguments = row.arguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (routine.parameters[i].direction != ParamDirection::kOutput) continue;
      RoutineArgument& output = arguments[i];
      const int16_t c_type = BindingOf(routine.parameters[i], output).c_type;
      if (!connection.GetData(nullptr, column++, c_type, output.buffer, output.buffer_length, output.indicator)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

RowBatchOutcome RunRowBatch(Database& connection, const RoutineDescriptor& routine,
                            std::span<ForceImportArchiveRow* const> rows) {
  std::vector<BatchColumn> columns;
  if (rows.empty() || !routine.IsValid() || !routine.has_status || !routine.result_sets.empty() ||
      !FillColumns(routine, rows, columns)) {
    return RowBatchOutcome::kNotSent;
  }
  std::vector<int32_t> statuses(rows.size(), 0);
  std::vector<SQLLEN> status_indicators(rows.size(), sizeof(int32_t));
  const std::u16string call = routine.PostgresCallText(columns.size());
  // The reset first: it gives the connection's own statement back from a
  // cached one, which the arrays must not reach. The arrays' size goes back
  // to one row before anyone else uses the statement.
  const bool done = connection.ResetStatement(nullptr, false) && connection.SetParamSetSize(rows.size()) &&
                    Bind(connection, statuses, status_indicators, columns) &&
                    connection.ExecDirect(nullptr, call.c_str()) && ReadOutputs(connection, routine, rows) &&
                    connection.SetParamSetSize(1) && connection.ResetStatement(nullptr, false);
  if (done) return RowBatchOutcome::kDone;
  // A new statement handle: the arrays, the bindings and the diagnostics
  // go with the old one.
  (void)connection.ResetStatement(nullptr, true);
  return RowBatchOutcome::kFailed;
}

}  // namespace vantorel
