/*
 * Keeps a message in step with its row. Save and Delete bind their values through SmsRowValues and
 * hand them to the spooler's CallRowRoutine, and the outcome goes back into the flags: kStored
 * after a write, kDeletePending after a failed delete. Either failure marks the store dirty, which
 * makes FlushDue true. Without a spooler both return false and change nothing.
 */
#include "sms/sms_message.h"

#include "definitions/installation/sms_routines.h"
#include "sms/sms_folder.h"
#include "sms/sms_row_binding.h"
#include "sms/sms_spooler.h"

namespace vantorel {

SMSMessage::SMSMessage(SMSSpooler* owner)
    : spooler(owner), id(owner != nullptr ? owner->NextMessageId() : 0), created(SmsNow()) {}

// The report entries that point at a message come and go with the report
// bookkeeping of the spooler; the event closes with its last holder.
SMSMessage::~SMSMessage() = default;

// The base CanDelete is named in full because the override calls this method and would recurse
// without end.
bool SMSMessage::IsDeletable() const { return !Has(kDeletePending) && EntryLockWords::CanDelete() && Owner() == 0; }

void SMSMessage::SetType(uint8_t type) {
  const uint8_t bits = static_cast<uint8_t>((type << kTypeShift) & kTypeMask);
  // SetFlags only adds bits, so the old type must go first: from 2 (0x80) to 1 (0x40) the field
  // would otherwise read 0xC0, type 3.
  ClearFlags(kTypeMask);
  SetFlags(bits);
}

// Looks in the order in which Save picks the body; a text that is present but empty gives 0
// without looking further.
size_t SMSMessage::length() const {
  if (text) return text->size();
  if (unicode) return unicode->size();
  if (data) return data->size();
  return 0;
}

bool SMSMessage::Save() {
  if (spooler == nullptr) return false;
  // A value longer than its column is refused whole, never cut.
  if (phone.size() > kMaxPhone || (text && text->size() > kMaxText) || (unicode && unicode->size() > kMaxUnicode) ||
      (data && data->size() > kMaxData)) {
    ClearFlags(kStored);
    spooler->MarkDirty();
    LogSmsRowFailure(*spooler, kMsgSmsMessageNotSaved, id, SMSSpooler::RowWrite::kFailed, 0);
    return false;
  }
  // The count must cover every value added below, sixteen now, or the slots would move after their
  // addresses were bound.
  SmsRowValues values(spooler->connection().IsNotSqlServer(), 16);
  values.BigInt(id);
  values.BigInt(folder != nullptr ? static_cast<int64_t>(folder->id()) : 0);
  // The width is the longest value plus its terminator: 31 + 1 here, 7999 + 1 for text, 3999 + 1
  // for unicode; data has no terminator.
  values.NarrowText(&phone, 32);
  values.Timestamp(created, false);
  values.Timestamp(sent, true);
  values.Timestamp(received, true);
  values.Timestamp(valthru, true);
  // At most one body goes: text before unicode before data.
  values.NarrowText(text ? &*text : nullptr, 8000);
  values.WideText(!text && unicode ? &*unicode : nullptr, 4000);
  values.Binary(!text && !unicode && data ? &*data : nullptr, 8000);
  values.Byte(type());
  values.Byte(status, !Has(kReport));
  values.Bit(Has(kRead));
  values.Bit(Has(kFlash));
  values.Bit(Has(kReplyPath));
  values.Byte(validity);
  int32_t result_status = 0;
  const SMSSpooler::RowWrite result =
      spooler->CallRowRoutine(SmsRoutine(u"save_tblsms"), values.arguments(), &result_status);
  if (result == SMSSpooler::RowWrite::kDone) {
    SetFlags(kStored);
    if (event) event->Set();
    return true;
  }
  ClearFlags(kStored);
  spooler->MarkDirty();
  LogSmsRowFailure(*spooler, kMsgSmsMessageNotSaved, id, result, result_status);
  return false;
}

bool SMSMessage::Delete() {
  if (spooler == nullptr) return false;
  SmsRowValues values(spooler->connection().IsNotSqlServer(), 1);
  values.BigInt(id);
  int32_t result_status = 0;
  const SMSSpooler::RowWrite result =
      spooler->CallRowRoutine(SmsRoutine(u"del_tblsms"), values.arguments(), &result_status);
  if (result == SMSSpooler::RowWrite::kDone) {
    ClearFlags(kDeletePending);
    return true;
  }
  // Keeps IsDeletable false, so the message is not freed while its row may still exist.
  SetFlags(kDeletePending);
  spooler->MarkDirty();
  LogSmsRowFailure(*spooler, kMsgSmsMessageNotDeleted, id, result, result_status);
  return false;
}

}  // namespace vantorel
