/*
 * Reloads a number allocator from the result sets of its numbering procedure, on SQL Server by a
 * direct call and otherwise through a RoutineCall. Both paths expect the same order: one row with
 * the number in use, then, if there are gaps, one row with their count, then the free numbers
 * themselves. The allocator stays untouched until the first row has been read. From then on a Load
 * holds its lock until the function returns, so other threads wait for their numbers during the
 * remaining fetches.
 */
#include "definitions/fields/free_number_load.h"

#include <sqlext.h>

#include <optional>
#include <string>
#include <variant>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/fields/numbering_procedure.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgFreeNumbersFound = 1000178;
constexpr uint32_t kMsgFreeNumbersOverLimit = 1000179;

// Logs the count of free numbers: over the limit as a warning.
void LogFreeCount(NSquemot::GeneralLog& log, const FreeNumberSource& source, int64_t count) {
  // A count of 37 for field 512 with a limit of 20 reads "table->field(512)->37 limit 20" and is
  // logged as over the limit.
  std::string text = NSquemot::ToUtf8(source.table);
  text += "->";
  text += NSquemot::ToUtf8(source.field);
  text += '(';
  text += std::to_string(source.field_id);
  text += ")->";
  text += std::to_string(count);
  text += " limit ";
  text += std::to_string(source.limit);
  // A limit of 0 means no limit, so no count exceeds it.
  const bool over = source.limit != 0 && static_cast<int64_t>(source.limit) < count;
  (void)log.LogText(over ? kMsgFreeNumbersOverLimit : kMsgFreeNumbersFound, text.c_str());
}

// One 64-bit column bound for the rows of the current set.
struct BoundNumber {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;

  // Each fetch writes into this object through the bound addresses, so it must stay in place while
  // the binding is in use.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog& log) {
    return database.BindCol(&log, 1, SQL_C_SBIGINT, &value, sizeof value, &indicator);
  }
  // A null column is kept apart from the number 0: a null number in use makes the counter start
  // afresh, and a null free number is skipped.
  std::optional<int64_t> Value() const {
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
  }
};

// The callers judge kDone by its place: it ends the list of free numbers normally, but is a
// failure where a row must come.
enum class Step : uint8_t { kDone, kMore, kFailed };

// A fetch that tells the end of the rows from a failure (logged).
Step FetchRow(Database& database, NSquemot::GeneralLog& log) {
  if (!database.CheckUsable(&log)) return Step::kFailed;
  const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
  // The end of the rows is tested before CheckResult, so that it is not handled as an error.
  if (code == SQL_NO_DATA) return Step::kDone;
  return database.CheckResult(&log, code, u"Fetch", nullptr, true, false) ? Step::kMore : Step::kFailed;
}

// The same for the move to the next result.
Step MoveToNextResult(Database& database, NSquemot::GeneralLog& log) {
  if (!database.CheckUsable(&log)) return Step::kFailed;
  const SQLRETURN code = database.Api().MoreResults(database.StatementHandle());
  if (code == SQL_NO_DATA) return Step::kDone;
  return database.CheckResult(&log, code, u"NextSet", nullptr, true, false) ? Step::kMore : Step::kFailed;
}

bool ColumnCount(Database& database, NSquemot::GeneralLog& log, SQLSMALLINT& columns) {
  // A statement without a result set, such as an insert, leaves the count at 0, which is how the
  // callers recognise it.
  columns = 0;
  return database.CheckResult(&log, database.Api().NumResultCols(database.StatementHandle(), &columns), u"NumCol",
                              nullptr, true, false);
}

// SQL Server: the procedure's results in turn, skipping what does not
// carry rows.
bool LoadFromSqlServer(KeySequence& sequence, const FreeNumberSource& source, NSquemot::GeneralLog& log,
                       Database& database) {
  std::u16string call = u"{call ";
  call += NumberingProcedureName(source.number);
  call += u'}';
  if (!database.ResetStatement(&log, false) || !database.ExecDirect(&log, call.c_str())) return false;
  SQLSMALLINT columns = 0;
  // Skips ahead to the first result with exactly one column, the number in use. Running out of
  // results before that fails the load.
  for (;;) {
    if (!ColumnCount(database, log, columns)) return false;
    if (columns == 1) break;
    if (MoveToNextResult(database, log) != Step::kMore) return false;
  }
  BoundNumber number;
  if (!number.Bind(database, log) || FetchRow(database, log) != Step::kMore) return false;
  const std::optional<int64_t> in_use = number.Value();

  // Taken only after the first row is there, so a failure up to this point leaves the counter and
  // the free list as they were.
  KeySequence::Load load(sequence);
  load.Reset(in_use);
  const Step after_maximum = MoveToNextResult(database, log);
  if (after_maximum == Step::kFailed) return false;
  // No second result means no gaps: Reset has already emptied the free list and set the counter,
  // so the load is complete.
  if (after_maximum == Step::kDone) {
    (void)database.CloseCursor(&log);
    return true;
  }
  // Results that only report changed rows come before the count.
  for (;;) {
    if (!ColumnCount(database, log, columns)) return false;
    if (columns != 0) break;
    SQLLEN changed = 0;
    if (!database.CheckResult(&log, database.Api().RowCount(database.StatementHandle(), &changed), u"RowCount", nullptr,
                              true, false)) {
      return false;
    }
    // Only a result that reports at least one changed row is passed over; a count of 0 or below
    // ends the load with false.
    if (changed <= 0 || MoveToNextResult(database, log) != Step::kMore) return false;
  }
  if (!number.Bind(database, log) || FetchRow(database, log) != Step::kMore) return false;
  const int64_t free_count = number.Value().value_or(0);
  if (free_count != 0) LogFreeCount(log, source, free_count);
  if (MoveToNextResult(database, log) != Step::kMore || !number.Bind(database, log)) return false;
  // With a limit of 3 and ten rows, three are read and the others stay unfetched; a limit of 0
  // reads to the end. Rows with a null number count towards the limit too.
  for (uint64_t read = 0; source.limit == 0 || read < source.limit; ++read) {
    const Step row = FetchRow(database, log);
    if (row == Step::kFailed) return false;
    if (row == Step::kDone) break;
    if (const std::optional<int64_t> value = number.Value()) load.AddFree(*value);
  }
  // Closing the cursor discards rows left beyond the limit, and unbinding removes the pointers to
  // the local BoundNumber before it goes out of scope.
  return database.CloseCursor(&log) && database.UnbindCols(&log);
}

// PostgreSQL: the twin's cursors through the routine call; the free numbers
// are read with a bounded FETCH, never drained.
bool LoadFromPostgres(KeySequence& sequence, const FreeNumberSource& source, NSquemot::GeneralLog& log,
                      Database& database) {
  // The limit goes into the routine here, which is why the loop over the free numbers below does
  // no counting of its own.
  const RoutineDescriptor routine = NumberingRoutine(source.number, source.limit);
  RoutineCall call(database, &log, routine);
  // Each early exit still finishes the call. The result of Finish is dropped there because the
  // load has failed already.
  if (!call.Start(nullptr, {}) || !call.NextSet()) {
    (void)call.Finish();
    return false;
  }
  BoundNumber number;
  if (!number.Bind(database, log) || FetchRow(database, log) != Step::kMore) {
    (void)call.Finish();
    return false;
  }
  const std::optional<int64_t> in_use = number.Value();
  KeySequence::Load load(sequence);
  // From here a failure leaves the new counter with whatever free numbers were added so far.
  load.Reset(in_use);
  // One set reported: no gap to read.
  if (!call.NextSet()) return call.Finish();
  if (!number.Bind(database, log) || FetchRow(database, log) != Step::kMore) {
    (void)call.Finish();
    return false;
  }
  const int64_t free_count = number.Value().value_or(0);
  if (free_count != 0) LogFreeCount(log, source, free_count);
  if (!call.NextSet() || !number.Bind(database, log)) {
    (void)call.Finish();
    return false;
  }
  for (;;) {
    const Step row = FetchRow(database, log);
    if (row == Step::kFailed) {
      (void)call.Finish();
      return false;
    }
    if (row == Step::kDone) break;
    if (const std::optional<int64_t> value = number.Value()) load.AddFree(*value);
  }
  return call.Finish();
}

}  // namespace

bool LoadFreeNumbers(KeySequence& sequence, const FreeNumberSource& source, NSquemot::GeneralLog& log,
                     Database& database) {
  // Any connection that is not SQL Server takes the PostgreSQL path.
  return database.IsNotSqlServer() ? LoadFromPostgres(sequence, source, log, database)
                                   : LoadFromSqlServer(sequence, source, log, database);
}

bool DataFieldDefinition::LoadFreeNumbers(NSquemot::GeneralLog& log, Database& database) {
  auto* sequence = std::get_if<KeySequence>(&value_spec);
  if (sequence == nullptr) return true;
  // A primary key is numbered by the procedure of its node, another field by its own: the key of
  // node 70 loads from number 70, an identity field 512 from number 512.
  const FreeNumberSource source{IsPrimaryKey() ? node().id : id, node().TableName(), Name(), id,
                                document_type().context().settings().free_number_limit};
  return vantorel::LoadFreeNumbers(*sequence, source, log, database);
}

}  // namespace vantorel
