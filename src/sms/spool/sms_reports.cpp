// Delivery-report entries of the SMS store: (provider, reference, phone) →
// message, kept in memory and in tblsmsincidency. Each entry holds one
// reference (pin) on its message, so a message with entries is never freed.
#include "database/statements/transaction_scope.h"
#include "definitions/installation/sms_routines.h"
#include "sms/sms_row_binding.h"
#include "sms/sms_spooler.h"

namespace vantorel {

// Called once per sent part, so a message in three parts gets three nodes by message and three
// pins.
void SMSSpooler::AddReportEntry(int64_t provider, const SmsReportKey& key, SMSMessage& message) {
  // guarded by the write lock, which the caller holds.
  reports_.Set(SmsReportKeyHash{}(key), provider, key.reference, key.phone, &message);
  reports_by_message_.emplace(&message, key);
  message.Pin();
}

// The node is filed under the validity end of this moment; a later change of valthru does not move
// it.
void SMSSpooler::WatchExpiry(SMSMessage& message) {
  const NSquemot::ScopedWriteHold hold(*this);
  expiry_.emplace(message.valthru, &message);
}

// The pointer is used after the hold has ended; what keeps the message alive is the pin of its
// entry, until that entry is resolved or dropped.
SMSMessage* SMSSpooler::FindReportTarget(int64_t provider, const SmsReportKey& key) {
  const size_t hash = SmsReportKeyHash{}(key);  // before the hold: it needs none
  const NSquemot::ScopedReadHold hold(*this);
  return reports_.Find(hash, provider, key.reference, key.phone);
}

namespace {

// Erases the expiry node of `message` under `valthru` (or anywhere, when
// its valthru changed since).
void EraseSmsExpiry(std::multimap<SmsFileTime, SMSMessage*>& expiry, SMSMessage& message) {
  // Messages may share a validity end, so the pointer decides which node goes. The full scan below
  // runs only when this range has no match.
  auto [first, last] = expiry.equal_range(message.valthru);
  for (auto node = first; node != last; ++node) {
    if (node->second == &message) {
      expiry.erase(node);
      return;
    }
  }
  for (auto node = expiry.begin(); node != expiry.end(); ++node) {
    if (node->second == &message) {
      expiry.erase(node);
      return;
    }
  }
}

}  // namespace

// Settles a single part: the table yields the message, whose id the row delete needs and whose
// other entries stay. A second final report for the same key finds nothing and returns false.
bool SMSSpooler::ResolveReport(int64_t provider, const SmsReportKey& key) {
  const size_t hash = SmsReportKeyHash{}(key);
  const NSquemot::ScopedWriteHold hold(*this);
  SMSMessage* found = reports_.Find(hash, provider, key.reference, key.phone);
  if (found == nullptr) return false;
  SMSMessage& message = *found;
  auto [first, last] = reports_by_message_.equal_range(&message);
  for (auto node = first; node != last; ++node) {
    if (node->second == key) {
      reports_by_message_.erase(node);
      break;
    }
  }
  (void)DeleteReportEntry(provider, key.reference, message.id);  // a failure leaves the reports dirty
  message.Unpin();
  // The expiry node serves all parts together. With two parts and no other pins, the first report
  // leaves one pin and the node stays; the second removes it.
  if (message.PinCount() == 0) EraseSmsExpiry(expiry_, message);
  (void)reports_.Erase(hash, provider, key.reference, key.phone);
  return true;
}

// Takes off every entry of the message at once and tells whether there were any. The message is
// still read after these pins are gone, so the caller must keep it alive, as ExpireReports does
// with a pin of its own.
bool SMSSpooler::DropReports(SMSMessage& message, bool delete_rows) {
  const NSquemot::ScopedWriteHold hold(*this);
  auto [first, last] = reports_by_message_.equal_range(&message);
  bool found = false;
  for (auto node = first; node != last; ++node) {
    found = true;
    const SmsReportKey& key = node->second;
    (void)reports_.Erase(SmsReportKeyHash{}(key), message.provider, key.reference, key.phone);
    if (delete_rows) (void)DeleteReportEntry(message.provider, node->second.reference, message.id);
    message.Unpin();
  }
  // Erased only after the loop, because key refers into these nodes.
  reports_by_message_.erase(first, last);
  EraseSmsExpiry(expiry_, message);
  return found;
}

void SMSSpooler::ClearReports() {
  const NSquemot::ScopedWriteHold hold(*this);
  // One unpin per node matches the one pin AddReportEntry took for it; the table rows are left
  // alone.
  for (auto& [message, key] : reports_by_message_) message->Unpin();
  reports_by_message_.clear();
  reports_.Clear();
  expiry_.clear();
}

// Counts entries, not messages: one message with three open parts counts as three.
size_t SMSSpooler::OpenReportCount() {
  const NSquemot::ScopedReadHold hold(*this);
  return reports_by_message_.size();
}

std::optional<SmsFileTime> SMSSpooler::OldestValidityEnd() {
  const NSquemot::ScopedReadHold hold(*this);
  if (expiry_.empty()) return std::nullopt;
  return expiry_.begin()->first;
}

// A busy store counts as a failure here too: the dirty mark stands in for the unsent call until
// RewriteReportTable writes the rows anew from memory.
bool SMSSpooler::CallReportRoutine(std::u16string_view name, uint32_t message, const std::vector<int64_t>& values) {
  SmsRowValues row(connection_.IsNotSqlServer(), values.size());
  for (const int64_t value : values) row.BigInt(value);
  int32_t status = 0;
  const RowWrite result = CallRowRoutine(SmsRoutine(name), row.arguments(), &status);
  if (result == RowWrite::kDone) return true;
  SetFlags(kReportsDirty);
  if (log_ != nullptr) {
    // Only a refusal has a status to show; it is logged unsigned, so -1 reads 4294967295.
    const std::string detail = result == RowWrite::kRefused ? std::to_string(static_cast<uint32_t>(status)) : "";
    (void)log_->LogText(message, detail.empty() ? nullptr : detail.c_str());
  }
  return false;
}

bool SMSSpooler::SaveReportEntry(int64_t provider, int64_t reference, int64_t message_id) {
  return CallReportRoutine(u"save_tblsmsincidency", kMsgSmsReportNotSaved, {provider, reference, message_id});
}

bool SMSSpooler::DeleteReportEntry(int64_t provider, int64_t reference, int64_t message_id) {
  return CallReportRoutine(u"del_tblsmsincidency", kMsgSmsReportNotDeleted, {provider, reference, message_id});
}

bool SMSSpooler::DeleteAllReportEntries() {
  return CallReportRoutine(u"delall_tblsmsincidency", kMsgSmsReportsNotDeleted, {});
}

// Collects under the read hold and works after it ends, because DropReports takes the write lock
// and erases from the map walked here. A failed save does not stop the loop, it only makes the
// result false.
bool SMSSpooler::ExpireReports() {
  const SmsFileTime now = clock_();
  std::vector<SMSMessage*> overdue;
  {
    const NSquemot::ScopedReadHold hold(*this);
    // The map is ordered by validity end, so the walk stops at the first entry not overdue. An end
    // of 1000 is overdue once now exceeds 864000001000.
    for (auto node = expiry_.begin(); node != expiry_.end() && node->first < now - kReportGrace; ++node) {
      node->second->Pin();  // kept alive until it is saved below
      overdue.push_back(node->second);
    }
  }
  bool written = true;
  for (SMSMessage* message : overdue) {
    // False when the last entries went after the hold ended; the message then keeps the status it
    // has.
    if (DropReports(*message, true)) {
      message->LockWrite();
      message->received = now;
      message->status = kStatusExpired;
      message->SetFlags(SMSMessage::kReport);
      if (!message->Save()) written = false;
      message->UnlockWrite();
    }
    message->Unpin();
  }
  return written;
}

// Replaces all rows with the entries in memory inside one transaction, so a failure halfway does
// not lose the old rows. With no entries in memory it commits an empty table.
bool SMSSpooler::RewriteReportTable() {
  if (!ConnectionUsable()) return false;
  const NSquemot::ScopedWriteHold hold(*this);
  TransactionScope transaction(connection_, log_, true);
  bool written = transaction.active() && DeleteAllReportEntries();
  for (auto& [message, key] : reports_by_message_) {
    if (!written) break;
    written = SaveReportEntry(message->provider, key.reference, message->id);
  }
  if (!written) {
    (void)transaction.Rollback();  // the rows stay as they were
    return false;
  }
  if (!transaction.Commit()) return false;
  // Cleared only after the commit, so a failed attempt leaves the mark for the next flush.
  ClearFlags(kReportsDirty);
  return true;
}

}  // namespace vantorel
