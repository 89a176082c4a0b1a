// The message rows of the mail store: the UIDs of a folder, lookups by UID,
// by UID range and by identity, and the six writing procedures.
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "mail/imap/imap_session.h"
#include "mail/store/store_call.h"

namespace vantorel {
namespace {

// Binds the columns of a message result set, by their names in the
// routine's descriptor, to the fields of one record; after each row the
// columns that came NULL are zeroed, so that no value of an earlier row
// stays behind.
class MessageRowBinding {
 public:
  // Keeps references to both: the record must stay at its address while columns are bound, and the
  // shape must outlive the binding.
  MessageRowBinding(ImapMessageRecord& record, const ResultSetShape& shape) : record_(record), shape_(shape) {}

  // Column numbers come from the position in the descriptor, so its order must be that of the
  // result set. The 17 indicators match the 17 names FieldOf knows. On false some columns may
  // already be bound, and the callers then take the failure exit, which unbinds them.
  [[nodiscard]] bool Bind(StoreCall& call) {
    for (std::size_t i = 0; i < shape_.columns.size() && i < indicators_.size(); ++i) {
      const Field field = FieldOf(shape_.columns[i].name);
      // A column name without a field stops the binding here, before a null buffer reaches the
      // driver.
      if (field.buffer == nullptr) return false;
      if (!call.BindColumn(static_cast<std::uint16_t>(i + 1), field.c_type, field.buffer, field.length,
                           &indicators_[i])) {
        return false;
      }
    }
    return true;
  }

  // Zeroes the fields of the columns that came NULL.
  void ClearNulls() {
    // Runs over the same columns as Bind and relies on its success: every name has then been
    // found, so no buffer here is null.
    for (std::size_t i = 0; i < shape_.columns.size() && i < indicators_.size(); ++i) {
      if (indicators_[i] != SQL_NULL_DATA) continue;
      const Field field = FieldOf(shape_.columns[i].name);
      // ODBC leaves the buffer of a NULL column untouched, so without this the value of the row
      // before would be taken for this row's. A text field is cleared over its full length, not
      // only at its first byte.
      std::memset(field.buffer, 0, static_cast<std::size_t>(field.length));
    }
  }

 private:
  // Where one column goes, as BindColumn wants it; a null buffer stands for an unknown name.
  struct Field {
    void* buffer = nullptr;
    std::int16_t c_type = 0;
    std::int32_t length = 0;
  };

  // Maps a column name to the record's field. The comparison is exact, case included. A new column
  // needs a line here and, beyond 17 columns, a larger `indicators_`, since the loops stop at its
  // size.
  Field FieldOf(std::u16string_view name) {
    ImapMessageRecord& r = record_;
    // Generic so that it takes signed and unsigned fields alike; an unsigned value is bound as
    // signed with the same 64 bits.
    auto big = [](auto& value) { return Field{&value, SQL_C_SBIGINT, static_cast<std::int32_t>(sizeof(value))}; };
    auto bit = [](std::uint8_t& value) { return Field{&value, SQL_C_BIT, 1}; };
    auto time = [](SQL_TIMESTAMP_STRUCT& value) {
      return Field{&value, SQL_C_TYPE_TIMESTAMP, static_cast<std::int32_t>(sizeof(value))};
    };
    auto text = [](char* value) { return Field{value, SQL_C_CHAR, static_cast<std::int32_t>(kMessageTextField)}; };
    if (name == u"mid") return big(r.mid);
    if (name == u"uidval") return big(r.uidval);
    if (name == u"uid") return big(r.uid);
    if (name == u"crc") return big(r.crc);
    if (name == u"size") return big(r.size);
    if (name == u"msgid") return text(r.msgid);
    if (name == u"flags") return text(r.flags);
    if (name == u"crdt") return time(r.crdt);
    if (name == u"intdt") return time(r.intdt);
    if (name == u"deldt") return time(r.deldt);
    if (name == u"answered") return bit(r.answered);
    if (name == u"flagged") return bit(r.flagged);
    if (name == u"seen") return bit(r.seen);
    if (name == u"draft") return bit(r.draft);
    if (name == u"mine") return bit(r.mine);
    if (name == u"procsd") return bit(r.procsd);
    if (name == u"xmlerr") return bit(r.xmlerr);
    return {};
  }

  ImapMessageRecord& record_;
  const ResultSetShape& shape_;
  std::array<SQLLEN, 17> indicators_{};
};

// MessageRowBinding keeps a reference to the shape, so the stand-by for a routine without result
// sets is static rather than a temporary. With no columns, Bind does nothing and succeeds.
const ResultSetShape& FirstSetOf(const RoutineDescriptor& routine) {
  static const ResultSetShape kNoColumns;
  return routine.result_sets.empty() ? kNoColumns : routine.result_sets.front();
}

// The block read of a folder's second set into the caller's list and
// values: column-wise arrays of `count` rows.
class MessageBlockRead {
 public:
  // Sizes all arrays up front, since Bind hands their addresses to the driver; none may be resized
  // until the columns are unbound. Whatever the lists held is replaced. The zeros also serve as
  // the value of NULL columns, which the driver does not write.
  MessageBlockRead(std::vector<std::uint64_t>& uids, StoredMessageValues* values, std::uint32_t count)
      : uids_(uids), values_(values), count_(count), uid_indicators_(count) {
    uids_.assign(count, 0);
    if (values_ != nullptr) {
      values_->mid.assign(count, 0);
      values_->answered.assign(count, 0);
      values_->flagged.assign(count, 0);
      values_->seen.assign(count, 0);
      values_->draft.assign(count, 0);
      values_->flags.assign(count, {});
      values_->procsd.assign(count, 0);
      for (auto& indicators : value_indicators_) indicators.assign(count, 0);
    }
  }

  // Each length is also the distance from one row to the next for text: with fields of 513 bytes,
  // the flags of row 2 begin at byte 1026. The indicators are not read afterwards, but ODBC
  // reports an error when a NULL arrives in a column bound without one.
  [[nodiscard]] bool Bind(StoreCall& call) {
    if (!call.BindColumn(1, SQL_C_SBIGINT, uids_.data(), sizeof(std::int64_t), uid_indicators_.data())) return false;
    // Without `values` the plain routine was called, and only the UID column is bound.
    if (values_ == nullptr) return true;
    StoredMessageValues& v = *values_;
    return call.BindColumn(2, SQL_C_SBIGINT, v.mid.data(), sizeof(std::int64_t), value_indicators_[0].data()) &&
           call.BindColumn(3, SQL_C_BIT, v.answered.data(), 1, value_indicators_[1].data()) &&
           call.BindColumn(4, SQL_C_BIT, v.flagged.data(), 1, value_indicators_[2].data()) &&
           call.BindColumn(5, SQL_C_BIT, v.seen.data(), 1, value_indicators_[3].data()) &&
           call.BindColumn(6, SQL_C_BIT, v.draft.data(), 1, value_indicators_[4].data()) &&
           call.BindColumn(7, SQL_C_CHAR, v.flags.data(), static_cast<std::int32_t>(kMessageTextField),
                           value_indicators_[5].data()) &&
           call.BindColumn(8, SQL_C_BIT, v.procsd.data(), 1, value_indicators_[6].data());
  }

  // Fetches the block; false when the fetch failed or a row of it did.
  [[nodiscard]] bool Fetch(Database& database, GeneralLog* log) {
    // Entries start as SQL_ROW_NOROW, so a row that the driver never reports cannot pass for a
    // fetched one.
    std::vector<SQLUSMALLINT> statuses(count_, SQL_ROW_NOROW);
    SQLULEN fetched = 0;
    const bool ran = database.EFetch(log, 0, &fetched, statuses.data());
    // Done even after a failed fetch: the statement is shared by later calls whose buffers hold
    // one row, and a larger rowset would write past them.
    const bool back_to_one = database.SetRowCount(log, 1);
    if (!ran || !back_to_one) return false;
    // Only rows that arrived are judged. With a count of 5 and 3 rows fetched, statuses 0 to 2 are
    // checked, and the last two UIDs stay 0.
    const std::size_t rows = std::min<std::size_t>(count_, fetched);
    // SQL_ROW_SUCCESS_WITH_INFO does not pass either, so a row with a text cut to fit its field
    // fails the whole block.
    return std::all_of(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(rows),
                       [](SQLUSMALLINT status) { return status == SQL_ROW_SUCCESS; });
  }

 private:
  std::vector<std::uint64_t>& uids_;
  StoredMessageValues* values_;
  std::uint32_t count_;
  std::vector<SQLLEN> uid_indicators_;
  // One array for each of the columns 2 to 8, at column minus 2: the flags, column 7, use index 5.
  // They stay empty when no values are asked for.
  std::array<std::vector<SQLLEN>, 7> value_indicators_;
};

}  // namespace

// The routine answers with two sets: a single row with the count, then the messages. The count
// sizes the arrays, so that the second set is read with one fetch instead of one per message.
bool ImapSession::DbGetMessages(std::vector<std::uint64_t>& uids, std::uint64_t uid_validity,
                                StoredMessageValues* values) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto stored_uid_validity = static_cast<std::int64_t>(uid_validity);
  StoreCall call(database, log_, MailRoutine(values != nullptr ? u"prgetimapmsgsex" : u"prgetimapmsgs"));
  if (!call.Run({StoreBigInt(profile), StoreBigInt(stored_uid_validity)})) return false;
  std::uint32_t count = 0;
  SQLLEN count_indicator = 0;
  if (!call.NextSet() || !call.BindColumn(1, SQL_C_ULONG, &count, 0, &count_indicator) || !database.Fetch(log_)) {
    return call.Fail();
  }
  // With nothing to read, the second set is left for Succeed to pass over, and the caller's lists
  // are not touched.
  if (count_indicator == SQL_NULL_DATA || count == 0) return call.Succeed();
  // The block's indicators are taken only once the driver holds the whole
  // set. Taken before it, they left the heap so that the driver's copy of
  // the rows went back to the system when released and was faulted in anew
  // on every read of a large folder, about four times the cost of a plain
  // SELECT of the same rows (the cost vanished when the allocator was told
  // to keep its free memory).
  if (!call.NextSet()) return call.Fail();
  // The block owns the indicator arrays bound to the statement, so it must live until Succeed or
  // Fail has unbound them; both run before the return destroys it.
  MessageBlockRead block(uids, values, count);
  // The rowset is enlarged before the fetch, and the failure exit sets it back to one row should
  // Bind fail in between.
  if (!database.SetRowCount(log_, count) || !block.Bind(call) || !block.Fetch(database, log_)) return call.Fail();
  return call.Succeed();
}

// `record.uidval` and `record.uid` are the key. `undelete` is only passed on as a bit; what it
// does is up to the routine. `found` and `record` are set before the return value is judged, so
// the answer has to be checked first.
bool ImapSession::DbFindMessageUid(ImapMessageRecord& record, bool& found, bool undelete) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto uid_validity = static_cast<std::int64_t>(record.uidval);
  auto uid = static_cast<std::int64_t>(record.uid);
  std::uint8_t undelete_bit = undelete ? 1 : 0;
  const RoutineDescriptor& routine = MailRoutine(u"prfindimapmsguid");
  StoreCall call(database, log_, routine);
  if (!call.Run({StoreBigInt(profile), StoreBigInt(uid_validity), StoreBigInt(uid), StoreBit(undelete_bit)})) {
    return false;
  }
  // The row starts as a copy of the caller's record, so fields that the set does not return keep
  // their values. The caller's record itself is replaced only when a row came.
  ImapMessageRecord row = record;
  MessageRowBinding binding(row, FirstSetOf(routine));
  if (!call.NextSet() || !binding.Bind(call)) return call.Fail();
  const bool fetched = database.Fetch(log_);
  if (fetched) binding.ClearNulls();
  found = fetched;
  if (fetched) record = row;
  return call.Succeed();
}

// The bounds also choose the routine: 0 and 0 or -1 and -1 each select one without bounds, and
// other pairs select the range call. So 0 and 500 is a range that starts at 0. Matches are added
// behind the entries already in `records`.
bool ImapSession::DbFindMessages(std::uint64_t uid_validity, std::vector<ImapMessageRecord>& records,
                                 std::int64_t lowest, std::int64_t highest) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto stored_uid_validity = static_cast<std::int64_t>(uid_validity);
  std::int64_t bounds[2] = {lowest, highest};
  std::vector<RoutineArgument> arguments = {StoreBigInt(profile), StoreBigInt(stored_uid_validity)};
  std::u16string_view name = u"prfindimapmsgsuid";
  if (lowest == 0 && highest == 0) {
    name = u"prfindimapmsgs";
  } else if (lowest == -1 && highest == -1) {
    name = u"prfindimapmsgsund";
  } else {
    // Both bounds always: the range call has four markers, and a bound of
    // 0 is a value like any other.
    arguments.push_back(StoreBigInt(bounds[0]));
    arguments.push_back(StoreBigInt(bounds[1]));
  }
  const RoutineDescriptor& routine = MailRoutine(name);
  StoreCall call(database, log_, routine);
  if (!call.Run(arguments)) return false;
  ImapMessageRecord row{};
  MessageRowBinding binding(row, FirstSetOf(routine));
  if (!call.NextSet() || !binding.Bind(call)) return call.Fail();
  while (database.Fetch(log_)) {
    binding.ClearNulls();
    // Set from the argument after ClearNulls, so each record carries the folder's value whether or
    // not the set has that column.
    row.uidval = uid_validity;
    // Pushes a copy; the driver keeps writing to `row`, whose address does not change when the
    // vector grows.
    records.push_back(row);
  }
  return call.Succeed();
}

// Looks a message up by what it is instead of by UID: message id, checksum and size, plus the
// internal date when IsExchangeWithoutId says so. Several rows may match, and all are added to
// `records`.
bool ImapSession::DbFindMessage(std::vector<ImapMessageRecord>& records, const ImapMessageRecord& probe) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  ImapMessageRecord sent = probe;
  // Works on the copy because the probe is const and the argument needs a writable pointer. The
  // forced terminator keeps the text within its field whatever the caller filled in.
  sent.msgid[kMessageTextField - 1] = '\0';
  auto crc = static_cast<std::int64_t>(probe.crc);
  auto size = static_cast<std::int64_t>(probe.size);
  const bool by_date = IsExchangeWithoutId();
  std::vector<RoutineArgument> arguments = {StoreBigInt(profile), StoreNarrowText(sent.msgid, UnicodeDatabase()),
                                            StoreBigInt(crc), StoreBigInt(size)};
  // The fifth argument and the choice of routine below hang on the same flag; they must change
  // together, or the number of arguments no longer fits the call.
  if (by_date) arguments.push_back(StoreTimestamp(sent.intdt));
  const RoutineDescriptor& routine = MailRoutine(by_date ? u"prfindimapmsgex" : u"prfindimapmsg");
  StoreCall call(database, log_, routine);
  if (!call.Run(arguments)) return false;
  ImapMessageRecord row{};
  MessageRowBinding binding(row, FirstSetOf(routine));
  if (!call.NextSet() || !binding.Bind(call)) return call.Fail();
  while (database.Fetch(log_)) {
    binding.ClearNulls();
    // Gives each match the id that was searched for, in place of anything the row brought in that
    // field.
    std::memcpy(row.msgid, sent.msgid, sizeof(row.msgid));
    records.push_back(row);
  }
  return call.Succeed();
}

// Sends fifteen arguments by position. Size goes before checksum here, while DbFindMessage and
// DbChangeMessageFolder send the checksum first; both are 64-bit integers, so a mix-up would bind
// without an error.
bool ImapSession::DbAddMessage(const ImapMessageRecord& record) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  ImapMessageRecord sent = record;
  sent.msgid[kMessageTextField - 1] = '\0';
  sent.flags[kMessageTextField - 1] = '\0';
  std::int64_t profile = AccountId();
  std::array<std::int64_t, 6> numbers = {sent.mid,
                                         static_cast<std::int64_t>(sent.uidval),
                                         static_cast<std::int64_t>(sent.uid),
                                         static_cast<std::int64_t>(sent.size),
                                         static_cast<std::int64_t>(sent.crc),
                                         0};
  const bool unicode = UnicodeDatabase();
  StoreCall call(database, log_, MailRoutine(u"praddimapmsg"));
  if (!call.Run({StoreBigInt(numbers[0]), StoreBigInt(profile), StoreBigInt(numbers[1]), StoreBigInt(numbers[2]),
                 StoreNarrowText(sent.msgid, unicode), StoreBigInt(numbers[3]), StoreBigInt(numbers[4]),
                 StoreTimestamp(sent.intdt), StoreBit(sent.answered), StoreBit(sent.flagged), StoreBit(sent.seen),
                 StoreBit(sent.draft), StoreNarrowText(sent.flags, unicode), StoreBit(sent.mine),
                 StoreBit(sent.procsd)})) {
    return false;
  }
  return call.Succeed();
}

// Finds the row by `mid` alone, without account or folder. The two values are copied because the
// arguments need writable variables and the record is const.
bool ImapSession::DbMarkMessageDelivered(const ImapMessageRecord& record) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t mid = record.mid;
  std::uint8_t xmlerr = record.xmlerr;
  StoreCall call(database, log_, MailRoutine(u"prunpimapmsg"));
  if (!call.Run({StoreBigInt(mid), StoreBit(xmlerr)})) return false;
  return call.Succeed();
}

// The UID counts only together with account and UID validity, so all three are sent.
bool ImapSession::DbDeleteMessage(std::uint64_t uid_validity, std::uint64_t uid) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t values[3] = {AccountId(), static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(uid)};
  StoreCall call(database, log_, MailRoutine(u"prdelimapmsg"));
  if (!call.Run({StoreBigInt(values[0]), StoreBigInt(values[1]), StoreBigInt(values[2])})) return false;
  return call.Succeed();
}

// The bounds go to one routine as they are; 0 and 0 or -1 and -1 do not select another one, as
// they do in DbFindMessages.
bool ImapSession::DbDeleteMessages(std::uint64_t uid_validity, std::int64_t lowest, std::int64_t highest) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t values[4] = {AccountId(), static_cast<std::int64_t>(uid_validity), lowest, highest};
  StoreCall call(database, log_, MailRoutine(u"prdelimapmsgs"));
  if (!call.Run({StoreBigInt(values[0]), StoreBigInt(values[1]), StoreBigInt(values[2]), StoreBigInt(values[3])})) {
    return false;
  }
  return call.Succeed();
}

// `mid` names the message, and the record must already hold the UID validity and UID it is to
// have, with checksum and size. The account is not sent.
bool ImapSession::DbChangeMessageFolder(const ImapMessageRecord& record) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t values[5] = {record.mid, static_cast<std::int64_t>(record.uidval), static_cast<std::int64_t>(record.uid),
                            static_cast<std::int64_t>(record.crc), static_cast<std::int64_t>(record.size)};
  StoreCall call(database, log_, MailRoutine(u"prchimapmsgfld"));
  if (!call.Run({StoreBigInt(values[0]), StoreBigInt(values[1]), StoreBigInt(values[2]), StoreBigInt(values[3]),
                 StoreBigInt(values[4])})) {
    return false;
  }
  return call.Succeed();
}

// Sends the flag bits, `xmlerr` and the flags text under `mid`. Changes to other fields of the
// record, such as `mine`, `procsd` or the UID, are not sent by this call.
bool ImapSession::DbSaveMessage(const ImapMessageRecord& record) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  ImapMessageRecord sent = record;
  sent.flags[kMessageTextField - 1] = '\0';
  std::int64_t mid = sent.mid;
  StoreCall call(database, log_, MailRoutine(u"prsaveimapmsg"));
  if (!call.Run({StoreBigInt(mid), StoreBit(sent.answered), StoreBit(sent.flagged), StoreBit(sent.seen),
                 StoreBit(sent.draft), StoreBit(sent.xmlerr), StoreNarrowText(sent.flags, UnicodeDatabase())})) {
    return false;
  }
  return call.Succeed();
}

}  // namespace vantorel
