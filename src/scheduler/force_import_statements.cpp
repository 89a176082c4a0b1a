/*
 * Writes one table's rows to the main and archive databases through stored routines, then stamps
 * the documents a run changed. Prepare comes first for each table, SaveRow takes the rows in file
 * order, and Finish has to answer true before the table counts as written. A row moves from the
 * caller's values into a bound argument list, through its main call, and into a queue whose own
 * thread makes the archive call. The inputs shared by a table's calls are fixed before that thread
 * starts and stay unchanged until it is joined. Failures come back as false after a message has
 * been logged, and an earlier row's failure takes precedence over a later one's.
 */
#include "scheduler/force_import_statements.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/local_timestamp.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/history/history_stamp.h"
#include "documents/typed_field_value.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"
#include "scheduler/force_import_messages.h"
#include "scheduler/force_import_row_batch.h"
#include "scheduler/force_import_run.h"
#include "scheduler/model/job.h"

namespace vantorel {
namespace {

// The label column of a history row is 200 characters wide.
constexpr uint32_t kForceImportLabelSize = 200;
// A smalldatetime date parameter's column size.
constexpr uint32_t kForceImportSmallDateSize = 16;
// The rows whose archive calls may wait behind the main calls, and how many
// of them go out together: while one batch runs the next one fills.
constexpr size_t kArchiveQueueRows = 128;
constexpr size_t kArchiveBatchRows = 64;
// How many new rows' main calls go out together.
constexpr size_t kMainBatchRows = 64;

// Only the field's name is folded to lower case, so a parameter name with a capital letter matches
// nothing. The first stored field that is not a meta field wins, in the order of the table's field
// map.
FieldDefinition* ForceImportFieldFor(const ArrayDefinition& table, std::u16string_view parameter) {
  for (const auto& [id, field] : table.fields) {
    if (field->IsStored() && !field->IsMetaField() && NSquemot::LowerAsciiCopy(field->Name()) == parameter) {
      return field.get();
    }
  }
  return nullptr;
}

// The parameters of a save routine that carry the table's values.
size_t ValueParameterCount(const ArrayDefinition& table, const RowRoutines& routines) {
  // A table with a parent ends its parameter list with the order number and the deleted mark,
  // which are no fields: 7 parameters leave 5 values. The comparison keeps the unsigned
  // subtraction from wrapping, so a list of 1 gives 0.
  const size_t parameters = routines.main_save.parameters.size();
  const size_t trailing = table.parent != nullptr ? 2 : 0;
  return parameters >= trailing ? parameters - trailing : 0;
}

// The fields in the parameter order of `routines`; false when a parameter
// names no field.
bool FieldsOfRoutines(const ArrayDefinition& table, const RowRoutines& routines,
                      std::vector<FieldDefinition*>& fields) {
  fields.clear();
  const size_t count = ValueParameterCount(table, routines);
  for (size_t i = 0; i < count; ++i) {
    FieldDefinition* field = ForceImportFieldFor(table, routines.main_save.parameters[i].name);
    if (field == nullptr) {
      // The fields must pair with the parameters position by position, so one unknown parameter
      // discards the whole list instead of leaving a gap that would shift later values.
      fields.clear();
      return false;
    }
    fields.push_back(field);
  }
  // An empty list counts as a failure too, so Prepare does not accept a table without a value to
  // save.
  return !fields.empty() && routines.main_save.IsValid() && routines.main_insert.IsValid() &&
         routines.archive_save.IsValid();
}

// Runs one call and lets its statement go. kFailed: the call failed
// (reported by the connection); otherwise the routine's result is in
// `status`.
enum class CallOutcome : uint8_t { kDone, kFailed };

CallOutcome RunCall(Database& connection, NSquemot::GeneralLog* log, const RoutineDescriptor& routine,
                    const std::vector<RoutineArgument>& arguments, int32_t& status) {
  return CallRoutineOnce(connection, log, routine, arguments, status) ? CallOutcome::kDone : CallOutcome::kFailed;
}

std::u16string NumberText(int64_t value) {
  // The longest 64-bit number takes 20 characters with its minus sign, 21 with the terminator, so
  // the text is never cut. The digits are ASCII and widen to UTF-16 one by one.
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%" PRId64, value);
  return std::u16string(digits, digits + (length > 0 ? length : 0));
}

// "DB:result, name[index]" and its archive form.
std::u16string RowResultText(bool archive, int32_t result, std::u16string_view table, uint32_t index) {
  // Result 3 for row 7 of a table named items reads "DB:3, items[7]", or "ARCHDB:3, items[7]" from
  // the archive.
  std::u16string text = archive ? u"ARCHDB:" : u"DB:";
  text.append(NumberText(result)).append(u", ").append(table).append(u"[");
  text.append(NumberText(index)).append(u"]");
  return text;
}

// "DB:result, name(key)" and its archive form.
std::u16string DocumentResultText(bool archive, int32_t result, std::u16string_view type, int64_t key) {
  std::u16string text = archive ? u"ARCHDB:" : u"DB:";
  text.append(NumberText(result)).append(u", ").append(type).append(u"(");
  text.append(NumberText(key)).append(u")");
  return text;
}

// The fields of `type` whose attached views the pt_ routines stamp: the
// root's change date and time.
std::vector<const FieldDefinition*> TouchStampFields(const DocumentType& type) {
  std::vector<const FieldDefinition*> fields;
  if (type.root_array == nullptr) return fields;
  for (const auto& [id, field] : type.root_array->current_fields) {
    const auto* data = dynamic_cast<const DataFieldDefinition*>(field->DataField());
    // Either flag is enough, so a field that carries only the change date is taken as well as one
    // that carries only the time.
    if (data != nullptr && (data->key_flags & (key_flag::kChangeDate | key_flag::kChangeTime)) != 0) {
      fields.push_back(field);
    }
  }
  return fields;
}

}  // namespace

std::vector<FieldDefinition*> ForceImportFields(const ArrayDefinition& table) {
  std::vector<FieldDefinition*> fields;
  (void)FieldsOfRoutines(table, ArrayRowRoutines(table), fields);
  return fields;
}

// Walks the dependents depth first. try_emplace leaves an existing entry as it is, so a node
// reached again keeps the key it was first filed with. The walk still goes on below such a node,
// so the dependents must not form a cycle.
void FileDependentNodes(HistoryStamp& stamp, const FieldDefinition& field, int64_t key) {
  for (const FieldDefinition* dependent : field.dependents) {
    const NodeDefinition* node = &dependent->node();
    (void)stamp.dependents.try_emplace(node->id, DependentStamp{node, key});
    FileDependentNodes(stamp, *dependent, key);
  }
}

bool ForceImportTableStatements::Prepare(const ArrayDefinition& table) {
  // Joins the previous table's archive thread first: that thread reads the routines and the inputs
  // that are overwritten below.
  Reset();
  routines_ = ArrayRowRoutines(table);
  if (!FieldsOfRoutines(table, routines_, fields_)) {
    (void)run_.job().LogWide(kMsgForceImportFailed, run_.job().name);
    return false;
  }
  // Set only once the routines and fields are known; SaveRow takes a null table as not prepared.
  table_ = &table;
  // With the flags down, the table's first batch sets a savepoint without releasing one.
  // PostgreSQL accepts a savepoint name that is already in use and rolls back to the newest.
  main_savepoint_ = false;
  archive_savepoint_ = false;
  const Job& job = run_.job();
  // The argument lists hold the addresses of these members, not copies, so they have to stay in
  // place and unchanged until the queue's thread is joined.
  ArchiveInputs& inputs = archive_inputs_;
  inputs.order = std::numeric_limits<int64_t>::max();
  inputs.deleted = 0;
  inputs.order_indicator = sizeof(inputs.order);
  inputs.deleted_indicator = 1;
  inputs.universal = SqlTimestampOf(run_.stamp().universal_time);
  inputs.universal_indicator = sizeof(inputs.universal);
  inputs.author = run_.user_key();
  inputs.author_indicator = sizeof(inputs.author);
  // The label is cut to the column's width and its indicator counts bytes: a name of 250 UTF-16
  // units sends 200 units and an indicator of 400. An empty name is sent as null.
  inputs.label = job.name.substr(0, kForceImportLabelSize);
  inputs.label_indicator =
      job.name.empty() ? SQL_NULL_DATA : static_cast<SQLLEN>(inputs.label.size() * sizeof(char16_t));
  inputs.job_id = job.id;
  inputs.job_id_indicator = sizeof(inputs.job_id);
  // Without an archive connection no queue is made and Prepare still succeeds, but SaveRow then
  // refuses every row.
  if (run_.archive() != nullptr) {
    archive_calls_ = std::make_unique<ForceImportArchiveQueue>(
        [this](std::span<ForceImportArchiveRow* const> rows, NSquemot::GeneralLog& log) {
          return CallArchiveRows(rows, log);
        },
        kArchiveQueueRows, kArchiveBatchRows);
    // Resetting drops the queue that did not start and sets the table back to null, so the object
    // is again as if nothing had been prepared.
    if (!archive_calls_->Start()) {
      Reset();
      (void)run_.job().LogWide(kMsgForceImportFailed, run_.job().name);
      return false;
    }
  }
  return true;
}

void ForceImportTableStatements::AddArchiveInputs(ForceImportArchiveRow& row) {
  // A new row sent in a batch arrives with the order number and deleted mark of its main call
  // still appended. The list goes back to the row's values first, or these inputs would be bound
  // twice.
  row.KeepValues();
  ArchiveInputs& inputs = archive_inputs_;
  std::vector<RoutineArgument>& arguments = row.arguments();
  // Arguments are bound by position, so the order of the additions is the order of the archive
  // routine's trailing parameters, and the two kinds of table differ in it.
  if (table_->parent != nullptr) {
    arguments.push_back({&inputs.order, 0, 0, &inputs.order_indicator});
    arguments.push_back({&inputs.deleted, 1, 0, &inputs.deleted_indicator, SQL_BIT, 0, SQL_C_BIT});
    arguments.push_back({&inputs.universal, sizeof(inputs.universal), kTimestampParameterSize,
                         &inputs.universal_indicator, SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
  } else {
    // The history id is an output, so each row has its own variable and indicator; the inputs
    // around it are the same for the whole table and are shared.
    row.history_id = 0;
    row.history_id_indicator = SQL_NULL_DATA;
    arguments.push_back({&inputs.author, 0, 0, &inputs.author_indicator});
    arguments.push_back({&row.history_id, 0, 0, &row.history_id_indicator});
    arguments.push_back({&inputs.universal, sizeof(inputs.universal), kTimestampParameterSize,
                         &inputs.universal_indicator, SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
    // A null label still needs an address.
    arguments.push_back({inputs.label.data(), static_cast<int32_t>(inputs.label.size() * sizeof(char16_t)),
                         kForceImportLabelSize, &inputs.label_indicator, SQL_WVARCHAR, 0, SQL_C_WCHAR});
    arguments.push_back({&inputs.job_id, 0, 0, &inputs.job_id_indicator});
  }
}

bool ForceImportTableStatements::CallArchive(ForceImportArchiveRow& row, NSquemot::GeneralLog& log) {
  // A row that runs again after its batch sends no output of the batch.
  row.history_id = 0;
  row.history_id_indicator = SQL_NULL_DATA;
  // Both outcomes stay in the row, where ArchiveSettled reads them later on the job's thread. A
  // routine that answers 2 leaves call_failed false and status 2, and the row still counts as
  // failed.
  row.call_failed =
      RunCall(*run_.archive(), &log, routines_.archive_save, row.arguments(), row.status) != CallOutcome::kDone;
  return !row.call_failed && row.status == 0;
}

size_t ForceImportTableStatements::CallArchiveRows(std::span<ForceImportArchiveRow* const> rows,
                                                   NSquemot::GeneralLog& log) {
  // The lists are completed before any call, because the batch and the single calls that may
  // follow it use the same arguments. Adding them inside the single call would append them again.
  for (ForceImportArchiveRow* row : rows) AddArchiveInputs(*row);
  return CallRows(*run_.archive(), archive_savepoint_, routines_.archive_save, rows,
                  [&](ForceImportArchiveRow& row) { return CallArchive(row, log); });
}

size_t ForceImportTableStatements::CallRows(Database& connection, bool& savepoint, const RoutineDescriptor& routine,
                                            std::span<ForceImportArchiveRow* const> rows,
                                            const std::function<bool(ForceImportArchiveRow&)>& single) {
  const auto one_by_one = [&] {
    for (size_t i = 0; i < rows.size(); ++i) {
      // The count of rows that succeeded is also the index of the one that failed: if the third
      // row fails the result is 2, and the caller finds the failure in rows[2].
      if (!single(*rows[i])) return i;
    }
    return rows.size();
  };
  if (rows.size() < 2 || !connection.IsNotSqlServer()) return one_by_one();
  // The batch runs behind a savepoint, so that a batch that fails, or in
  // which a routine answers other than 0, is undone and its rows run again
  // one at a time: the failing row and what is logged for it are those of
  // single calls. The savepoint before the last batch is released with the
  // next one's.
  const bool failed_before = connection.transaction().failed;
  const char16_t* mark =
      savepoint ? u"RELEASE SAVEPOINT force_import_rows;SAVEPOINT force_import_rows" : u"SAVEPOINT force_import_rows";
  if (!connection.ExecDirect(nullptr, mark) || !connection.ResetStatement(nullptr, false)) {
    // The transaction is beyond saving: the rows' own calls report it.
    (void)connection.ResetStatement(nullptr, true);
    // No savepoint can be relied on now, so the next batch must not begin by releasing one.
    savepoint = false;
    return one_by_one();
  }
  savepoint = true;
  const RowBatchOutcome outcome = RunRowBatch(connection, routine, rows);
  // A batch that ran through is kept only if every routine answered 0. If row 10 of 64 answers 5,
  // all 64 are undone, rows 0 to 9 run again and stay, row 10 fails again and the result is 10.
  if (outcome == RowBatchOutcome::kDone &&
      std::all_of(rows.begin(), rows.end(), [](const ForceImportArchiveRow* row) { return row->status == 0; })) {
    return rows.size();
  }
  // A batch that was never sent has changed nothing, so there is nothing to undo. After a rollback
  // to it the savepoint still exists, so the flag stays set for the next batch to release.
  if (outcome != RowBatchOutcome::kNotSent) {
    // Undone, the transaction is as sound as before the batch.
    if (connection.ExecDirect(nullptr, u"ROLLBACK TO SAVEPOINT force_import_rows") &&
        connection.ResetStatement(nullptr, false)) {
      // A failed batch may have marked the transaction as failed. The mark from before the batch
      // is put back, so an older failure is not forgotten.
      connection.transaction().failed = failed_before;
    } else {
      (void)connection.ResetStatement(nullptr, true);
    }
  }
  return one_by_one();
}

void ForceImportTableStatements::AddMainInputs(ForceImportArchiveRow& row) {
  row.KeepValues();
  if (table_->parent == nullptr) return;
  // Order number and deleted mark are the same members the archive thread binds. Both threads only
  // read them while the queue lives.
  ArchiveInputs& inputs = archive_inputs_;
  std::vector<RoutineArgument>& arguments = row.arguments();
  arguments.push_back({&inputs.order, 0, 0, &inputs.order_indicator});
  arguments.push_back({&inputs.deleted, 1, 0, &inputs.deleted_indicator, SQL_BIT, 0, SQL_C_BIT});
}

bool ForceImportTableStatements::CallMain(ForceImportArchiveRow& row) {
  row.call_failed =
      RunCall(*run_.main(), &run_.job(), routines_.main_insert, row.arguments(), row.status) != CallOutcome::kDone;
  return !row.call_failed && row.status == 0;
}

bool ForceImportTableStatements::FlushMain() {
  if (pending_.empty()) return true;
  std::vector<ForceImportArchiveRow*> rows;
  // The waiting list is emptied before anything can fail, so a later FlushMain on the failure path
  // neither sends these rows twice nor touches rows already given back.
  rows.swap(pending_);
  // The archive side failed on an earlier row: that is the failure to
  // report, and these rows go no further.
  if (archive_calls_->failed()) {
    for (ForceImportArchiveRow* row : rows) archive_calls_->GiveBack(row);
    return ArchiveSettled();
  }
  for (ForceImportArchiveRow* row : rows) AddMainInputs(*row);
  const size_t done = CallRows(*run_.main(), main_savepoint_, routines_.main_insert, rows,
                               [&](ForceImportArchiveRow& row) { return CallMain(row); });
  // Only rows whose main call succeeded go on to the archive, in row order. If 5 of 8 succeed,
  // rows 0 to 4 are queued, rows 5 to 7 are given back and row 5 is the one reported.
  for (size_t i = 0; i < done; ++i) archive_calls_->Push(rows[i]);
  if (done == rows.size()) return true;
  const ForceImportArchiveRow& failed = *rows[done];
  // Copied out before the rows go back to the queue, which may hand them out again.
  const bool call_failed = failed.call_failed;
  const int32_t status = failed.status;
  const uint32_t index = failed.index;
  const std::u16string key_cell = failed.key_cell;
  for (size_t i = done; i < rows.size(); ++i) archive_calls_->GiveBack(rows[i]);
  // An earlier row's archive call that failed is the failure to report.
  if (!ArchiveSettled()) return false;
  return RowFailed(false, call_failed, status, index, true, key_cell);
}

bool ForceImportTableStatements::RowFailed(bool archive, bool call_failed, int32_t status, uint32_t index, bool new_row,
                                           std::u16string_view key_cell) {
  Job& job = run_.job();
  // An answer other than 0 is reported with its number and table. A failed call has no answer to
  // show, so a new row is named by its place and key cell instead: row 12 with key 7 adds " 12(7)"
  // to the job's name.
  if (!call_failed) {
    const std::u16string_view table = table_ != nullptr ? table_->TableName() : std::u16string_view();
    (void)job.LogWide(kMsgForceImportSaveFailed, RowResultText(archive, status, table, index));
  } else if (new_row) {
    std::u16string detail = job.name;
    detail.append(u" ").append(NumberText(index)).append(u"(").append(key_cell).append(u")");
    (void)job.LogWide(kMsgForceImportFailed, detail);
  } else {
    (void)job.LogWide(kMsgForceImportFailed, job.name);
  }
  return false;
}

bool ForceImportTableStatements::ArchiveSettled() {
  // Without a queue no archive call can be outstanding, so SaveRow's failure path also works on a
  // table that was not prepared.
  if (archive_calls_ == nullptr) return true;
  const ForceImportArchiveRow* failed = archive_calls_->Drain(run_.job());
  if (failed == nullptr) return true;
  return RowFailed(true, failed->call_failed, failed->status, failed->index, failed->new_row, failed->key_cell);
}

bool ForceImportTableStatements::SaveRow(std::span<TypedFieldValue* const> values, const ForceImportRowPlace& place) {
  Job& job = run_.job();
  Database* main = run_.main();
  const auto failed = [&](int32_t status) {
    // An earlier row's failure, on either side, is the failure to report.
    if (!FlushMain() || !ArchiveSettled()) return false;
    // Status 0 stands here for a failure without a routine's answer, such as a missing connection
    // or a value that cannot be bound; any other status is the routine's own.
    return RowFailed(false, status == 0, status, place.index, place.new_row, place.key_cell);
  };
  if (table_ == nullptr || main == nullptr || archive_calls_ == nullptr || values.size() != fields_.size()) {
    return failed(0);
  }
  // The archive side failed: this row goes no further.
  if (archive_calls_->failed()) return failed(0);

  std::vector<RoutineArgument>& arguments = arguments_;
  arguments.clear();
  // Leaves room for the order number and deleted mark that an array row adds below.
  arguments.reserve(values.size() + 2);
  for (TypedFieldValue* value : values) {
    if (value == nullptr || !value->SaveArgument(arguments.emplace_back())) return failed(0);
  }
  // Marks where the row's values end. An array row with 5 values makes its main call with 7
  // arguments, but only the first 5 are copied for the archive, which gets its own additions in
  // AddArchiveInputs.
  const size_t value_count = arguments.size();
  // New rows wait for their main calls to go out in batches on PostgreSQL;
  // an update row reads the stored record through the main connection
  // first, so the rows before it have gone out.
  if (place.new_row && main->IsNotSqlServer()) {
    ForceImportArchiveRow* row = archive_calls_->Take();
    if (row == nullptr) return failed(0);
    row->CopyArguments(std::span<const RoutineArgument>(arguments.data(), value_count));
    row->index = place.index;
    row->new_row = true;
    row->key_cell.assign(place.key_cell);
    pending_.push_back(row);
    // The 64th waiting row sends the batch. A false result may therefore concern any of the
    // waiting rows or an earlier archive call, not just this row.
    return pending_.size() < kMainBatchRows || FlushMain();
  }
  if (!FlushMain()) return false;
  // A row's order number and deleted mark, which a run never sets.
  int64_t order = std::numeric_limits<int64_t>::max();
  uint8_t deleted = 0;
  SQLLEN order_indicator = sizeof(order);
  SQLLEN deleted_indicator = 1;
  if (table_->parent != nullptr) {
    arguments.push_back({&order, 0, 0, &order_indicator});
    arguments.push_back({&deleted, 1, 0, &deleted_indicator, SQL_BIT, 0, SQL_C_BIT});
  }
  int32_t status = 0;
  // New rows reach this point only on SQL Server, where they are not batched.
  const RoutineDescriptor& main_routine = place.new_row ? routines_.main_insert : routines_.main_save;
  if (RunCall(*main, &job, main_routine, arguments, status) != CallOutcome::kDone) return failed(0);
  if (status != 0) return failed(status);

  // Taken only after the main call succeeded, so a row the main database refused never reaches the
  // archive.
  ForceImportArchiveRow* row = archive_calls_->Take();
  if (row == nullptr) return failed(0);
  row->CopyArguments(std::span<const RoutineArgument>(arguments.data(), value_count));
  row->index = place.index;
  row->new_row = place.new_row;
  row->key_cell.assign(place.key_cell);
  archive_calls_->Push(row);
  return true;
}

// The main calls go first because they add to the archive queue. If they fail the message is
// already logged, and the drain is skipped so that no second one follows.
bool ForceImportTableStatements::Finish() { return FlushMain() && ArchiveSettled(); }

// Runs from Prepare and from the destructor as well, so it may be called repeatedly. The run and
// its connections must outlive this object.
void ForceImportTableStatements::Reset() {
  // Rows whose main calls never went out belong to the queue.
  pending_.clear();
  // Joins the archive thread before anything else touches its connection.
  archive_calls_.reset();
  if (table_ == nullptr) return;
  table_ = nullptr;
  fields_.clear();
  // Each call lets its statement go; a failed one was reset already.
  for (Database* connection : {run_.main(), run_.archive()}) {
    if (connection != nullptr) (void)connection->ResetParams(nullptr);
  }
}

bool WriteTouchedDocuments(ForceImportRun& run) {
  Job& job = run.job();
  Database* main = run.main();
  Database* archive = run.archive();
  // Comes before the connection check, since a test run has no connections and would otherwise be
  // reported as failed.
  if (run.test()) return true;
  if (main == nullptr || archive == nullptr) {
    (void)job.LogWide(kMsgForceImportFailed, job.name);
    return false;
  }
  HistoryStamp& stamp = run.stamp();
  const bool small = (stamp.flags & kStampSmallDateTime) != 0;
  SQL_TIMESTAMP_STRUCT time = SqlTimestampOf(stamp.local_time);
  SQL_TIMESTAMP_STRUCT date = SqlTimestampOf(stamp.local_date);
  SQL_TIMESTAMP_STRUCT universal = SqlTimestampOf(stamp.universal_time);
  SQLLEN time_indicator = sizeof(time);
  SQLLEN date_indicator = sizeof(date);
  SQLLEN universal_indicator = sizeof(universal);
  int64_t author = run.user_key();
  SQLLEN author_indicator = sizeof(author);
  int64_t impersonator = run.impersonator() != nullptr ? *run.impersonator() : 0;
  // With a null indicator the 0 above is not sent, so a run without an impersonator stores null
  // and not user 0.
  SQLLEN impersonator_indicator = run.impersonator() != nullptr ? SQLLEN{sizeof(impersonator)} : SQL_NULL_DATA;
  std::u16string label = job.name.substr(0, kForceImportLabelSize);
  SQLLEN label_indicator = job.name.empty() ? SQL_NULL_DATA : static_cast<SQLLEN>(label.size() * sizeof(char16_t));
  SQL_TIMESTAMP_STRUCT no_date{};
  SQLLEN no_date_indicator = SQL_NULL_DATA;
  int64_t job_id = job.id;
  SQLLEN job_id_indicator = sizeof(job_id);
  uint8_t no_option = 0;
  // The two options share one value but have an indicator each; both go out as null.
  SQLLEN option_a_indicator = SQL_NULL_DATA;
  SQLLEN option_b_indicator = SQL_NULL_DATA;

  for (const auto& [type, keys] : run.touched()) {
    const std::u16string stem = DocumentStem(*type);
    const RoutineDescriptor main_touch = TouchRoutine(stem);
    const RoutineDescriptor archive_touch = ArchiveTouchRoutine(stem);
    const std::vector<const FieldDefinition*> stamped = TouchStampFields(*type);
    for (const int64_t document : keys) {
      // Filed in the loop so that the stamp is complete when WriteHistory runs at the end.
      for (const FieldDefinition* field : stamped) FileDependentNodes(stamp, *field, document);
      // The set's elements are const, and a bound argument needs the address of a variable.
      int64_t key = document;
      SQLLEN key_indicator = sizeof(key);
      // The main routine takes these three arguments; the archive routine takes the same three
      // followed by the eight appended after the main call, 11 in all. The list may grow freely
      // because its entries point to variables outside it.
      std::vector<RoutineArgument> arguments{
          {&key, 0, 0, &key_indicator},
          {&time, sizeof(time), kTimestampParameterSize, &time_indicator, SQL_TYPE_TIMESTAMP,
           kTimestampParameterDigits},
          {&date, sizeof(date), small ? kForceImportSmallDateSize : kTimestampParameterSize, &date_indicator,
           SQL_TYPE_TIMESTAMP, small ? int16_t{0} : kTimestampParameterDigits}};
      int32_t status = 0;
      if (RunCall(*main, &job, main_touch, arguments, status) != CallOutcome::kDone) {
        (void)job.LogWide(kMsgForceImportFailed, job.name);
        return false;
      }
      if (status != 0) {
        (void)job.LogWide(kMsgForceImportSaveFailed, DocumentResultText(false, status, type->name(), document));
        // Documents stamped before this one stay in the open transactions; they are undone when
        // the run is destroyed without a commit.
        return false;
      }
      arguments.push_back({&universal, sizeof(universal), kTimestampParameterSize, &universal_indicator,
                           SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
      arguments.push_back({&author, 0, 0, &author_indicator});
      arguments.push_back({&impersonator, 0, 0, &impersonator_indicator});
      arguments.push_back({label.data(), static_cast<int32_t>(label.size() * sizeof(char16_t)), kForceImportLabelSize,
                           &label_indicator, SQL_WVARCHAR, 0, SQL_C_WCHAR});
      arguments.push_back({&no_date, sizeof(no_date), kTimestampParameterSize, &no_date_indicator, SQL_TYPE_TIMESTAMP,
                           kTimestampParameterDigits});
      arguments.push_back({&job_id, 0, 0, &job_id_indicator});
      arguments.push_back({&no_option, 1, 0, &option_a_indicator, SQL_BIT, 0, SQL_C_BIT});
      arguments.push_back({&no_option, 1, 0, &option_b_indicator, SQL_BIT, 0, SQL_C_BIT});
      if (RunCall(*archive, &job, archive_touch, arguments, status) != CallOutcome::kDone) {
        (void)job.LogWide(kMsgForceImportFailed, job.name);
        return false;
      }
      if (status != 0) {
        (void)job.LogWide(kMsgForceImportSaveFailed, DocumentResultText(true, status, type->name(), document));
        return false;
      }
    }
  }
  // Runs even when no document was touched, so whatever the stamp has collected elsewhere is still
  // written.
  if (!stamp.WriteHistory(*main, *archive, run.user_key(), run.impersonator(), &job)) {
    (void)job.LogWide(kMsgForceImportFailed, job.name);
    return false;
  }
  return true;
}

}  // namespace vantorel
