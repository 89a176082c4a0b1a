#include "scheduler/scan_walk_writes.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/odbc/odbc_api.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/stored_file_names.h"
#include "foundation/text/utf.h"
#include "scheduler/scan_table.h"

namespace vantorel {
namespace {

// A name's element: 260 characters and the terminator.
constexpr std::size_t kScanBatchNameUnits = kFileNameLimit + 1;

}  // namespace

ScanWalkWrites::ScanWalkWrites(ScanTable& table) : table_(table), batched_(table.database().IsNotSqlServer()) {
  if (batched_) {
    adds_.reserve(kScanWalkBatch);
    changes_.reserve(kScanWalkBatch);
  }
}

bool ScanWalkWrites::Add(const std::u16string& name, int64_t type) {
  if (!batched_) return table_.AddScanRow(name, type);
  return Queue(adds_, name, type);
}

bool ScanWalkWrites::Change(const std::u16string& name, int64_t type) {
  if (!batched_) return table_.SetScanType(name, type);
  return Queue(changes_, name, type);
}

bool ScanWalkWrites::Queue(std::vector<Write>& queue, const std::u16string& name, int64_t type) {
  queue.push_back({name, type});
  return adds_.size() + changes_.size() < kScanWalkBatch || Flush();
}

bool ScanWalkWrites::Flush() {
  // The additions first: a name added and changed in one batch changes
  // after it exists.
  const bool sent = Send(u"praddscan", adds_) && Send(u"prchnscan", changes_);
  adds_.clear();
  changes_.clear();
  return sent;
}

bool ScanWalkWrites::Send(std::u16string_view routine_name, std::vector<Write>& queue) {
  if (queue.empty()) return true;
  const RoutineDescriptor* routine = FileStoreRoutine(routine_name);
  if (routine == nullptr || routine->parameters.size() != 2) return false;
  Database& connection = table_.database();
  const std::size_t rows = queue.size();
  std::vector<int32_t> statuses(rows, 0);
  std::vector<SQLLEN> status_indicators(rows, sizeof(int32_t));
  std::vector<char16_t> names(rows * kScanBatchNameUnits, u'\0');
  std::vector<SQLLEN> name_indicators(rows);
  std::vector<int64_t> types(rows);
  std::vector<SQLLEN> type_indicators(rows, sizeof(int64_t));
  for (std::size_t row = 0; row < rows; ++row) {
    const std::u16string& name = queue[row].name;
    const std::size_t length = std::min(name.size(), kFileNameLimit);
    std::copy_n(name.data(), length, names.data() + row * kScanBatchNameUnits);
    name_indicators[row] = static_cast<SQLLEN>(length * sizeof(char16_t));
    types[row] = queue[row].type;
  }
  // The types and sizes a single call binds.
  RoutineTextBuffer sample(kScanBatchNameUnits);
  sample.Set(queue.front().name);
  RoutineArgument text_argument = sample.Argument();
  text_argument.column_size = static_cast<uint32_t>(kFileNameLimit);
  RoutineInt64Value sample_type;
  const StatementParameter text = BindingOf(routine->parameters[0], text_argument);
  const StatementParameter number = BindingOf(routine->parameters[1], sample_type.Argument());
  const std::u16string call = routine->PostgresCallText(2);
  // The reset first: it gives the connection's own statement back from a
  // cached one, which the arrays must not reach. The arrays' size goes back
  // to one row before anyone else uses the statement.
  bool done = connection.ResetStatement(nullptr, false) && connection.SetParamSetSize(rows) &&
              connection.BindParam(nullptr, 1, SQL_C_SLONG, SQL_INTEGER, statuses.data(), 0, 0, 0,
                                   SQL_PARAM_INPUT_OUTPUT, status_indicators.data()) &&
              connection.BindParam(nullptr, 2, text.c_type, text.sql_type, names.data(),
                                   static_cast<int32_t>(kScanBatchNameUnits * sizeof(char16_t)), text.column_size,
                                   text.digits, text.direction, name_indicators.data()) &&
              connection.BindParam(nullptr, 3, number.c_type, number.sql_type, types.data(), sizeof(int64_t),
                                   number.column_size, number.digits, number.direction, type_indicators.data()) &&
              connection.ExecDirect(nullptr, call.c_str());
  // Each call's status comes back as a result set of its own, in row order.
  for (std::size_t row = 0; done && row < rows; ++row) {
    SQLLEN indicator = 0;
    done = (row == 0 || connection.NextSet(nullptr, 1)) && connection.Fetch(nullptr) &&
           connection.GetData(nullptr, 1, SQL_C_SLONG, &statuses[row], sizeof(int32_t), &indicator);
  }
  done = done && connection.SetParamSetSize(1) && connection.ResetStatement(nullptr, false);
  if (!done) {
    // A new statement handle: the arrays, the bindings and the diagnostics
    // go with the old one; the calls are made one by one to find and report
    // the failing one.
    (void)connection.ResetStatement(nullptr, true);
    for (const Write& write : queue) {
      if (!(routine_name == u"praddscan" ? table_.AddScanRow(write.name, write.type)
                                         : table_.SetScanType(write.name, write.type))) {
        return false;
      }
    }
    return true;
  }
  for (std::size_t row = 0; row < rows; ++row) {
    if (statuses[row] == 0) continue;
    if (routine_name == u"praddscan") {
      table_.ReportAddStatus(queue[row].name, statuses[row]);
    } else {
      table_.ReportChangeStatus(statuses[row]);
    }
    return false;
  }
  return true;
}

}  // namespace vantorel
