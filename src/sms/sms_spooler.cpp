/*
 * Runs the store's life cycle: connecting, loading, flushing what is unsaved and closing down. A
 * load that fails leaves an empty store marked kNotLoaded, and Flush tries again before it writes
 * anything. Row writes go through CallRowRoutine, which shares the one connection under the
 * store's write lock; the root folder's lock is taken before the store's. Failed writes set dirty
 * flags, which FlushDue reports and Flush works off.
 */
#include "sms/sms_spooler.h"

#include "definitions/installation/sms_routines.h"
#include "foundation/crypto/crc64.h"
#include "foundation/text/utf.h"
#include "sms/provider/sms_transport_provider.h"

namespace vantorel {
namespace {

// Raises the counter to id but never lowers it: at 10, an id of 7 changes nothing and 15 makes it
// 15. A failed exchange reloads current, so the loop also ends when another thread has already
// gone past id.
void RaiseSmsCounter(std::atomic<int64_t>& counter, int64_t id) {
  int64_t current = counter.load();
  while (current < id && !counter.compare_exchange_weak(current, id)) {
  }
}

}  // namespace

size_t SmsReportKeyHash::operator()(const SmsReportKey& key) const {
  uint64_t state = ~uint64_t{0};
  NSquemot::Crc64(state, key.phone.data(), static_cast<std::ptrdiff_t>(key.phone.size()));
  // Widened before it is complemented, so the same eight bytes are hashed for equal references
  // whatever the width of the field.
  const uint64_t reference = ~static_cast<uint64_t>(key.reference);
  NSquemot::Crc64(state, &reference, sizeof reference);
  return static_cast<size_t>(~state);
}

// Borrows the caller's connection, which must outlive the spooler, and loads nothing: it starts
// with an empty root folder.
SMSSpooler::SMSSpooler(Database& connection, NSquemot::GeneralLog* log)
    : connection_(connection),
      log_(log),
      message_table_(kSmsMessageTable),
      folder_table_(kSmsFolderTable),
      report_table_(kSmsReportTable),
      root_(std::make_unique<SMSFolder>(0, this, u"", SMSFolder::kRoot)) {}

// Opens its own connection and loads the store at once. The parameters are kept by pointer for
// later reconnects in Flush, so they must outlive the spooler. A failed connection does not stop
// construction; it is logged if there is a log.
SMSSpooler::SMSSpooler(DbConnectParams& params, std::optional<std::u16string> database_name, NSquemot::GeneralLog* log)
    : own_connection_(std::make_unique<Database>(params, database_name ? database_name->c_str() : nullptr)),
      params_(&params),
      database_name_(std::move(database_name)),
      connection_(*own_connection_),
      log_(log),
      message_table_(kSmsMessageTable),
      folder_table_(kSmsFolderTable),
      report_table_(kSmsReportTable),
      full_store_(true),
      root_(std::make_unique<SMSFolder>(0, this, u"", SMSFolder::kRoot)) {
  if (!connection_.IsConnected() && log_ != nullptr) (void)connection_.ReportError(log_, database_name_text());
  const NSquemot::ScopedWriteHold root(*root_);
  LoadOrEmpty();
}

SMSSpooler::~SMSSpooler() {
  (void)RemoveAllProviders();  // a provider that refuses to close stays its creator's
  // The last flush needs the connection and the folder tree, so it comes before both are torn
  // down.
  if (full_store_ && (flags() & (kStoreDirty | kReportsDirty | kNotLoaded)) != 0) (void)Flush();
  // Report entries count as references to messages, so they go before the tree that owns the
  // messages.
  ClearReports();
  root_.reset();
  if (own_connection_) own_connection_->Disconnect();
  // The base part frees the objects still waiting in its list.
}

void SMSSpooler::RaiseMessageId(int64_t id) { RaiseSmsCounter(next_message_id_, id); }

void SMSSpooler::RaiseFolderId(int64_t id) { RaiseSmsCounter(next_folder_id_, id); }

void SMSSpooler::LoadOrEmpty() {
  // The caller holds the root; the load also takes the store.
  bool loaded = false;
  {
    const NSquemot::ScopedWriteHold store(*this);
    loaded = Load();
    if (!loaded) {
      // Undoes a partial load, so that the next attempt starts from nothing. The three folder
      // pointers are cleared because DestroyContents has just deleted what they pointed at.
      ClearReports();
      root_->DestroyContents();
      inbox_ = outbox_ = sent_ = nullptr;
      next_message_id_.store(0);
      next_folder_id_.store(0);
      SetFlags(kNotLoaded);
    }
  }
  if (loaded) {
    // Runs after the store lock is given back, because row writes take that lock themselves in
    // CallRowRoutine; the caller's hold on the root covers the linking.
    CreateDefaultFolders();
    ClearFlags(kNotLoaded);
  }
}

void SMSSpooler::CreateDefaultFolders() {
  struct DefaultFolder {
    const char16_t* name;
    uint8_t kind;
    SMSFolder** slot;
  };
  const DefaultFolder defaults[] = {{u"Inbox", SMSFolder::kInbox, &inbox_},
                                    {u"Outbox", SMSFolder::kOutbox, &outbox_},
                                    {u"Sent", SMSFolder::kSent, &sent_}};
  for (const DefaultFolder& folder : defaults) {
    // A slot that is already filled is left alone, so only the default folders still lacking are
    // made.
    if (*folder.slot != nullptr) continue;
    auto made = std::make_unique<SMSFolder>(this, folder.name, folder.kind);
    *folder.slot = root_->AddSubfolder(made);  // writes its row; a failure is the flush's
    if (*folder.slot == nullptr) {
      // A folder of another kind holds the name: the default one stays missing.
      if (log_ != nullptr) (void)log_->LogText(kMsgSmsFolderNotSaved, NSquemot::ToUtf8(folder.name).c_str());
    }
  }
}

bool SMSSpooler::ConnectionUsable() {
  return connection_.IsConnected() && (connection_.state() & Database::kStatementReady) != 0;
}

bool SMSSpooler::FlushDue() {
  if ((flags() & (kStoreDirty | kReportsDirty | kNotLoaded)) != 0) return true;
  const std::optional<SmsFileTime> oldest = OldestValidityEnd();
  // With a grace of 10 and a clock of 100, an end of 89 is due and one of 90 is not yet; without
  // any validity end nothing is due.
  return oldest && *oldest < clock_() - kReportGrace;
}

// True means nothing is left to write. Only an owned connection is reopened; a borrowed one that
// is unusable makes the flush give up as soon as there is something to load or write.
bool SMSSpooler::Flush() {
  if (!ConnectionUsable() && own_connection_) {
    const NSquemot::ScopedWriteHold store(*this);
    connection_.Disconnect();
    if (!connection_.Connect(*params_, database_name_text()) && log_ != nullptr) {
      (void)connection_.ReportError(log_, database_name_text());
    }
  }
  if (!loaded()) {
    const NSquemot::ScopedWriteHold root(*root_);
    LoadOrEmpty();
    if (!loaded()) return false;
  }
  // Comes before the dirty checks, so that changes it makes to the reports can be written in this
  // same pass.
  bool written = ExpireReports();
  if (reports_dirty()) {
    if (!ConnectionUsable()) return false;
    if (!RewriteReportTable()) written = false;
  }
  if (dirty()) {
    if (!ConnectionUsable()) return false;
    const NSquemot::ScopedWriteHold root(*root_);
    // Cleared first, so that a row failing during the walk marks it again.
    ClearFlags(kStoreDirty);
    // A nonzero result includes messages held by another thread, which were not written; marking
    // the store dirty again brings the next flush back to them.
    if (root_->SaveAll() != 0) {
      MarkDirty();
      written = false;
    }
  }
  return written;
}

// Makes a single attempt and never waits: kBusy means the lock was taken or the connection down,
// and status is then untouched. kRefused means the routine ran but answered a nonzero status.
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
      // The result sets are read to the end because a procedure's return status arrives only after
      // them; status is therefore tested after Finish.
      while (call.NextSet()) {
      }
      if (call.Finish()) result = *status == 0 ? RowWrite::kDone : RowWrite::kRefused;
    } else {
      (void)call.Finish();  // after a failure it only rolls back
    }
  }
  // A failed call goes straight to the full statement reset; otherwise that is the fallback when
  // the lighter cleanup fails. This happens under the lock, since the next caller uses the same
  // handle.
  if (result == RowWrite::kFailed || !connection_.ResetParams(log_) || !connection_.CloseCursor(log_)) {
    (void)connection_.ResetStatement(log_, false);  // a failed reset is logged
  }
  UnlockWrite();
  return result;
}

}  // namespace vantorel
