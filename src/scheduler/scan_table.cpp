/*
 * Runs the scan table's stored routines by name and turns their outcome into a type, a name or a
 * success flag. Each method copies its text into a local buffer, looks the routine up and calls it
 * on the one shared database connection. Routines that return a row are started, fetched, unbound
 * and finished here step by step, while the others go through one helper that yields a status. A
 * non-zero status counts as failure and is logged, except where it is handed back to the caller.
 */
#include "scheduler/scan_table.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "database/database.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/stored_file_names.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Declares the size as kFileNameLimit whatever the length of the name, so the parameter is
// described alike in each call.
RoutineArgument ScanNameArgument(RoutineTextBuffer& text) {
  RoutineArgument argument = text.Argument();
  argument.column_size = static_cast<uint32_t>(kFileNameLimit);
  return argument;
}

}  // namespace

// For example, the name "ab" with the value 5 gives "ab(5)".
std::string ScanNameWithValue(std::u16string_view name, int64_t value) {
  return NSquemot::ToUtf8(name) + "(" + std::to_string(value) + ")";
}

// Without a log the message is dropped, and a failure to log never changes the caller's result.
void ScanTable::Note(uint32_t id, const std::string& text) {
  if (log_ != nullptr) (void)log_->LogText(id, text.c_str());
}

void ScanTable::ReportAddStatus(std::u16string_view name, int32_t status) {
  Note(kMsgScanAddFailed, ScanNameWithValue(name, status));
}

void ScanTable::ReportChangeStatus(int32_t status) { Note(kMsgScanChangeFailed, std::to_string(status)); }

// Answers the type of the first row, kScanNone without a row, or kScanLookupFailed. `id` is
// written only when a row was found.
int64_t ScanTable::FindScan(std::optional<std::u16string_view> name, bool by_stem, int64_t* id) {
  const RoutineDescriptor* routine = FileStoreRoutine(by_stem ? u"prfindscanne" : u"prfindscan");
  if (routine == nullptr) return kScanLookupFailed;
  RoutineTextBuffer text(kScanNameRoom);
  if (name) text.Set(*name);
  RoutineInt64Value row_id;
  RoutineInt64Value type;
  int32_t status = 0;
  RoutineCall call(database_, log_, *routine);
  if (!call.Start(&status, {ScanNameArgument(text)}) || !call.NextSet() || !row_id.Bind(database_, log_, 1) ||
      !type.Bind(database_, log_, 2)) {
    (void)AbandonRoutineCall(call, database_, log_);
    return kScanLookupFailed;
  }
  const bool found = database_.Fetch(log_);
  // The row already sits in the local buffers, so the columns are unbound before the call is
  // finished; the statement is released on either path.
  if (!database_.UnbindCols(log_) || !call.Finish()) {
    ReleaseStatement(database_, log_);
    return kScanLookupFailed;
  }
  ReleaseStatement(database_, log_);
  // Tested before `found`: a non-zero status discards even a fetched row.
  if (status != 0) {
    Note(kMsgScanFindFailed, name ? ScanNameWithValue(*name, status) : std::to_string(status));
    return kScanLookupFailed;
  }
  if (!found) return kScanNone;
  if (id != nullptr) *id = row_id.OrZero();
  return type.OrZero();
}

// True means only that the call ran; the caller must still test `status`, which is 0 when the
// routine is unknown.
bool ScanTable::CallStatus(std::u16string_view routine_name, const std::vector<RoutineArgument>& arguments,
                           int32_t& status) {
  const RoutineDescriptor* routine = FileStoreRoutine(routine_name);
  status = 0;
  return routine != nullptr && CallRoutineOnce(database_, log_, *routine, arguments, status);
}

bool ScanTable::AddScanRow(std::u16string_view name, int64_t type) {
  RoutineTextBuffer text(kScanNameRoom);
  text.Set(name);
  RoutineInt64Value value{type};
  int32_t status = 0;
  if (!CallStatus(u"praddscan", {ScanNameArgument(text), value.Argument()}, status)) return false;
  if (status == 0) return true;
  ReportAddStatus(name, status);
  return false;
}

bool ScanTable::SetScanStatus(int64_t id, int64_t type) {
  RoutineInt64Value row{id};
  RoutineInt64Value value{type};
  int32_t status = 0;
  if (!CallStatus(u"prchscan", {row.Argument(), value.Argument()}, status)) return false;
  if (status == 0) return true;
  ReportChangeStatus(status);
  return false;
}

bool ScanTable::SetScanType(std::u16string_view name, int64_t type) {
  RoutineTextBuffer text(kScanNameRoom);
  text.Set(name);
  RoutineInt64Value value{type};
  int32_t status = 0;
  if (!CallStatus(u"prchnscan", {ScanNameArgument(text), value.Argument()}, status)) return false;
  if (status == 0) return true;
  ReportChangeStatus(status);
  return false;
}

// True with an empty name means that no row, or one without a text, came back; on failure the name
// is empty too.
bool ScanTable::GetLastScanName(std::u16string& name) {
  name.clear();
  const RoutineDescriptor* routine = FileStoreRoutine(u"prlastscan");
  if (routine == nullptr) return false;
  RoutineTextBuffer text(kScanNameRoom);
  RoutineCall call(database_, log_, *routine);
  if (!call.Start(nullptr, {}) || !call.NextSet() || !text.Bind(database_, log_, 1)) {
    return AbandonRoutineCall(call, database_, log_);
  }
  const bool found = database_.Fetch(log_);
  const bool done = database_.UnbindCols(log_) && call.Finish();
  ReleaseStatement(database_, log_);
  if (!done) return false;
  if (found) name = text.Text().value_or(u"");
  return true;
}

// Unlike the changes above, a non-zero status is not logged here but left to the caller.
bool ScanTable::FillScan(std::u16string_view bound, int32_t& status) {
  RoutineTextBuffer text(kScanNameRoom);
  text.Set(bound);
  return CallStatus(u"prfilescan", {ScanNameArgument(text)}, status);
}

}  // namespace vantorel
