#include "sms/sms_spooler.h"

#include "definitions/installation/sms_routines.h"

namespace vantorel {
namespace {

void RaiseSmsCounter(std::atomic<int64_t>& counter, int64_t id) {
  int64_t current = counter.load();
  while (current < id && !counter.compare_exchange_weak(current, id)) {
  }
}

}  // namespace

SMSSpooler::SMSSpooler(Database& connection, NSquemot::GeneralLog* log)
    : connection_(connection),
      log_(log),
      message_table_(kSmsMessageTable),
      folder_table_(kSmsFolderTable),
      report_table_(kSmsReportTable) {}

void SMSSpooler::RaiseMessageId(int64_t id) { RaiseSmsCounter(next_message_id_, id); }

void SMSSpooler::RaiseFolderId(int64_t id) { RaiseSmsCounter(next_folder_id_, id); }

SMSSpooler::RowWrite SMSSpooler::CallRowRoutine(const RoutineDescriptor& routine,
                                                const std::vector<RoutineArgument>& arguments, int32_t* status) {
  // guarded by the write lock: the connection's one statement handle.
  if (!TryLockWrite()) return RowWrite::kBusy;
  if (!connection_.IsConnected()) {
    UnlockWrite();
    return RowWrite::kBusy;
  }
  RowWrite result = RowWrite::kFailed;
  {
    RoutineCall call(connection_, log_, routine);
    if (call.Start(status, arguments)) {
      while (call.NextSet()) {
      }
      if (call.Finish()) result = *status == 0 ? RowWrite::kDone : RowWrite::kRefused;
    } else {
      (void)call.Finish();  // after a failure it only rolls back
    }
  }
  if (result == RowWrite::kFailed || !connection_.ResetParams(log_) || !connection_.CloseCursor(log_)) {
    (void)connection_.ResetStatement(log_, false);  // a failed reset is logged
  }
  UnlockWrite();
  return result;
}

}  // namespace vantorel
