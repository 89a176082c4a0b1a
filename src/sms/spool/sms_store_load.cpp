// The load of the SMS store: folders by level, messages by folder, report
// entries by message.
#include <algorithm>

#include "definitions/installation/sms_routines.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

// A narrow or wide text read into a bound column: the driver's length,
// without the terminator the rows of one dialect carry.
std::string SmsLoadedNarrow(const char* buffer, SQLLEN length, size_t capacity) {
  // Taken as unsigned, so a negative length becomes a huge number and is cut to the capacity, as
  // is the full length a driver reports for a value it had to truncate.
  size_t size = std::min(static_cast<size_t>(length), capacity);
  while (size > 0 && buffer[size - 1] == '\0') --size;
  return std::string(buffer, size);
}

std::u16string SmsLoadedWide(const char16_t* buffer, SQLLEN bytes, size_t capacity) {
  // The driver counts bytes, the string counts units: 10 bytes are 5 units. The capacity is in
  // units too.
  size_t size = std::min(static_cast<size_t>(bytes) / sizeof(char16_t), capacity);
  while (size > 0 && buffer[size - 1] == u'\0') --size;
  return std::u16string(buffer, size);
}

// Binds `count` columns of the current set.
struct SmsLoadColumn {
  SQLSMALLINT c_type;
  void* buffer;
  // Bytes of the buffer for the text and binary types; 0 for the fixed-size types, where ODBC
  // ignores it.
  int32_t length;
};

// ODBC numbers columns from 1, so columns[i] becomes column i + 1 and reports its length or NULL
// in indicators[i]. The driver keeps these addresses and writes to them at every fetch, so buffers
// and indicators must outlive the binding.
bool BindSmsLoadColumns(Database& db, NSquemot::GeneralLog* log, const SmsLoadColumn* columns, SQLUSMALLINT count,
                        SQLLEN* indicators) {
  for (SQLUSMALLINT i = 0; i < count; ++i) {
    if (!db.BindCol(log, static_cast<uint16_t>(i + 1), columns[i].c_type, columns[i].buffer, columns[i].length,
                    &indicators[i])) {
      return false;
    }
  }
  return true;
}

// The row buffers of load_tblsms; large, so kept on the heap.
struct SmsMessageRow {
  int64_t id = 0, folder = 0;
  char phone[33] = {};
  SQL_TIMESTAMP_STRUCT created{}, sent{}, received{}, valthru{};
  char text[8001] = {};
  char16_t unicode[4001] = {};
  uint8_t data[8000] = {};
  int16_t type = 0, status = 0, validity = 0;
  unsigned char read = 0, flash = 0, reply_path = 0;
  // One per bound column, in the order of the column table in LoadMessages: 4 to 6 are the
  // optional times, 7 to 9 the three bodies, 11 the status.
  SQLLEN indicators[16] = {};
};

}  // namespace

bool SMSSpooler::Load() {
  std::unordered_map<int64_t, SMSFolder*> folders;
  std::unordered_map<int64_t, SMSMessage*> messages;
  // The order matters: messages find their folders in the first map and reports find their
  // messages in the second. A step that fails keeps the later ones from running. The maps own
  // nothing and end with this call.
  const bool loaded = LoadFolders(folders) && LoadMessages(folders, messages) && LoadReports(messages);
  // A routine that fails while binding skips its UnbindCols, which leaves columns bound to buffers
  // that are gone once it has returned.
  if (!loaded) (void)connection_.ResetStatement(log_, false);  // a failed reset is logged
  return loaded;
}

// Runs one load routine and binds its columns; the caller fetches, then
// ends the call.
bool SMSSpooler::LoadFolders(std::unordered_map<int64_t, SMSFolder*>& folders) {
  if (!connection_.IsConnected()) return false;
  int64_t id = 0, parent = 0;
  char16_t name[4001] = {};
  int16_t type = 0, level = 0;
  SQLLEN indicators[5] = {};
  const SmsLoadColumn columns[5] = {{SQL_C_SBIGINT, &id, 0},
                                    {SQL_C_WCHAR, name, sizeof name},
                                    {SQL_C_SSHORT, &type, 0},
                                    {SQL_C_SBIGINT, &parent, 0},
                                    {SQL_C_SSHORT, &level, 0}};
  RoutineCall call(connection_, log_, SmsRoutine(u"load_tblsmsfolders"));
  bool read =
      call.Start(nullptr, {}) && call.NextSet() && BindSmsLoadColumns(connection_, log_, columns, 5, indicators);
  while (read && connection_.Fetch(log_)) {
    RaiseFolderId(id);
    SMSFolder* above = nullptr;
    // A NULL parent leaves the variable with the value of an earlier row, so the indicator has to
    // be asked first. The look-up finds only folders of earlier rows, hence the order by level; a
    // parent that is not found puts the folder under the root.
    if (indicators[3] != SQL_NULL_DATA) {
      const auto found = folders.find(parent);
      if (found != folders.end()) above = found->second;
    }
    auto folder = std::make_unique<SMSFolder>(static_cast<uint64_t>(id), this, SmsLoadedWide(name, indicators[1], 4000),
                                              static_cast<uint8_t>(type));
    SMSFolder* linked = nullptr;
    if (above != nullptr) {
      const NSquemot::ScopedWriteHold hold(*above);
      linked = above->AddSubfolder(folder);
    } else {
      linked = root_->AddSubfolder(folder);
      // Only folders directly under the root can become one of the three standard folders; a
      // subfolder of the same kind is linked but not remembered here.
      if (linked != nullptr) {
        switch (linked->kind()) {
          case SMSFolder::kInbox:
            inbox_ = linked;
            break;
          case SMSFolder::kOutbox:
            outbox_ = linked;
            break;
          case SMSFolder::kSent:
            sent_ = linked;
            break;
          default:
            break;
        }
      }
    }
    // Makes the folder findable for its subfolders and, later, for its messages. One that was not
    // linked stays out of the map.
    if (linked != nullptr) folders[id] = linked;
  }
  // Unbinds while the local buffers still exist.
  read = read && connection_.UnbindCols(log_);
  // Finish stands first so that the call is ended even when reading failed; the other way round, a
  // false read would skip it.
  return call.Finish() && read;
}

bool SMSSpooler::LoadMessages(const std::unordered_map<int64_t, SMSFolder*>& folders,
                              std::unordered_map<int64_t, SMSMessage*>& messages) {
  auto row = std::make_unique<SmsMessageRow>();
  SmsMessageRow& r = *row;
  // The position in this table is the column's position in the result set and its index in
  // r.indicators, so a column moved or inserted here shifts the indicator numbers used below.
  const SmsLoadColumn columns[16] = {{SQL_C_SBIGINT, &r.id, 0},
                                     {SQL_C_SBIGINT, &r.folder, 0},
                                     {SQL_C_CHAR, r.phone, sizeof r.phone},
                                     {SQL_C_TYPE_TIMESTAMP, &r.created, 0},
                                     {SQL_C_TYPE_TIMESTAMP, &r.sent, 0},
                                     {SQL_C_TYPE_TIMESTAMP, &r.received, 0},
                                     {SQL_C_TYPE_TIMESTAMP, &r.valthru, 0},
                                     {SQL_C_CHAR, r.text, sizeof r.text},
                                     {SQL_C_WCHAR, r.unicode, sizeof r.unicode},
                                     {SQL_C_BINARY, r.data, sizeof r.data},
                                     {SQL_C_SSHORT, &r.type, 0},
                                     {SQL_C_SSHORT, &r.status, 0},
                                     {SQL_C_BIT, &r.read, 0},
                                     {SQL_C_BIT, &r.flash, 0},
                                     {SQL_C_BIT, &r.reply_path, 0},
                                     {SQL_C_SSHORT, &r.validity, 0}};
  RoutineCall call(connection_, log_, SmsRoutine(u"load_tblsms"));
  bool read =
      call.Start(nullptr, {}) && call.NextSet() && BindSmsLoadColumns(connection_, log_, columns, 16, r.indicators);
  // The folder of the previous row is remembered, so rows of folders 5, 5, 8 take two look-ups. A
  // folder that was not found is remembered as null in the same way. The flag is needed because 0
  // could be a real folder id in the first row.
  SMSFolder* folder = nullptr;
  int64_t folder_id = 0;
  bool first = true;
  while (read && connection_.Fetch(log_)) {
    RaiseMessageId(r.id);
    if (first || r.folder != folder_id) {
      const auto found = folders.find(r.folder);
      folder = found != folders.end() ? found->second : nullptr;
      folder_id = r.folder;
      first = false;
    }
    if (folder == nullptr) continue;  // the references keep such rows out
    auto message = std::make_unique<SMSMessage>(nullptr);
    message->spooler = this;
    message->id = r.id;
    message->folder = folder;
    message->phone = SmsLoadedNarrow(r.phone, r.indicators[2], SMSMessage::kMaxPhone + 1);
    message->created = SmsFileTimeOf(r.created);
    // The row buffer is reused, so without these tests a NULL time would take over the value of an
    // earlier message.
    if (r.indicators[4] != SQL_NULL_DATA) message->sent = SmsFileTimeOf(r.sent);
    if (r.indicators[5] != SQL_NULL_DATA) message->received = SmsFileTimeOf(r.received);
    if (r.indicators[6] != SQL_NULL_DATA) message->valthru = SmsFileTimeOf(r.valthru);
    // A message gets one body at most: the first that is not NULL of narrow text, wide text and
    // binary data.
    if (r.indicators[7] != SQL_NULL_DATA) {
      message->text = SmsLoadedNarrow(r.text, r.indicators[7], SMSMessage::kMaxText + 1);
    } else if (r.indicators[8] != SQL_NULL_DATA) {
      message->unicode = SmsLoadedWide(r.unicode, r.indicators[8], SMSMessage::kMaxUnicode + 1);
    } else if (r.indicators[9] != SQL_NULL_DATA) {
      // A truncated value reports its full length: for 9000 bytes only the 8000 in the buffer are
      // taken.
      const size_t size = std::min(static_cast<size_t>(r.indicators[9]), sizeof r.data);
      message->data.emplace(r.data, r.data + size);
    }
    message->SetType(static_cast<uint8_t>(r.type));
    if (r.read != 0) message->SetFlags(SMSMessage::kRead);
    if (r.flash != 0) message->SetFlags(SMSMessage::kFlash);
    if (r.reply_path != 0) message->SetFlags(SMSMessage::kReplyPath);
    // Any status that is not NULL, 0 included, marks the message as one with a report; NULL leaves
    // both the status and the flag alone.
    if (r.indicators[11] != SQL_NULL_DATA) {
      message->status = static_cast<uint8_t>(r.status);
      message->SetFlags(SMSMessage::kReport);
    }
    message->validity = static_cast<uint8_t>(r.validity);
    message->SetFlags(SMSMessage::kStored);
    SMSMessage* filed = nullptr;
    {
      // The folder is held only while the message is filed; the message itself stays write-held
      // until one of the two branches below releases it.
      const NSquemot::ScopedWriteHold hold(*folder);
      filed = folder->AddMessage(message, SMSFolder::kWriteHeld);
    }
    if (filed != nullptr) {
      // From here on the message is reached through the pointer AddMessage answered. It is entered
      // in the map before its lock is released.
      messages[filed->id] = filed;
      filed->UnlockWrite();
    } else {
      message->UnlockWrite();  // a second row of the same id: not filed
    }
  }
  read = read && connection_.UnbindCols(log_);
  return call.Finish() && read;
}

bool SMSSpooler::LoadReports(const std::unordered_map<int64_t, SMSMessage*>& messages) {
  int64_t provider = 0, reference = 0, message_id = 0;
  SQLLEN indicators[3] = {};
  const SmsLoadColumn columns[3] = {
      {SQL_C_SBIGINT, &provider, 0}, {SQL_C_SBIGINT, &reference, 0}, {SQL_C_SBIGINT, &message_id, 0}};
  RoutineCall call(connection_, log_, SmsRoutine(u"load_tblsmsincidency"));
  bool read =
      call.Start(nullptr, {}) && call.NextSet() && BindSmsLoadColumns(connection_, log_, columns, 3, indicators);
  SMSMessage* message = nullptr;
  int64_t last_id = 0;
  bool first = true;
  while (read && connection_.Fetch(log_)) {
    // Remembers the message of the previous row, found or not, so that successive entries of one
    // message share a look-up.
    if (first || message_id != last_id) {
      const auto found = messages.find(message_id);
      message = found != messages.end() ? found->second : nullptr;
      last_id = message_id;
      first = false;
    }
    if (message == nullptr) continue;  // the references keep such rows out
    // A message may have several rows; the provider of the last one read stays.
    message->provider = provider;
    AddReportEntry(provider, SmsReportKey{reference, message->phone}, *message);
    // Asked after the entry was added; a message whose pin count is not exactly one here gets no
    // watch from this row.
    if (message->PinCount() == 1) WatchExpiry(*message);
  }
  read = read && connection_.UnbindCols(log_);
  return call.Finish() && read;
}

}  // namespace vantorel
