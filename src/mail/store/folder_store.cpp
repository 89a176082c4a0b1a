// The folder rows of the mail store: read, add, rename, save, and the
// mark-and-sweep the sync loop runs over them.
#include <sqlext.h>

#include <algorithm>
#include <array>

#include "mail/imap/imap_session.h"
#include "mail/store/store_call.h"

namespace vantorel {
namespace {

// A folder name as the store returns it: at most 256 characters.
constexpr std::size_t kStoredFolderNameUnits = 257;

// The name ends at its terminator, or earlier when the indicator, which counts bytes, says so: 10
// allows at most 5 units. A name cut to fit the buffer can report its full size, say 600 bytes for
// 300 units, but the terminator at index 256 still sets the end. A negative indicator other than
// SQL_NULL_DATA, such as SQL_NO_TOTAL, leaves the terminator alone to decide.
std::u16string StoredFolderName(const std::array<char16_t, kStoredFolderNameUnits>& units, SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) return {};
  std::size_t length = std::char_traits<char16_t>::length(units.data());
  if (indicator >= 0) length = std::min(length, static_cast<std::size_t>(indicator) / sizeof(char16_t));
  return std::u16string(units.data(), length);
}

}  // namespace

// `state.uid_validity` is the lookup key and must be set by the caller; the other numbers are
// filled from the row. True with `found` false means that the call worked but gave no row, and
// then `state`, `name` and `changes` keep what they held. `removed` may be null.
bool ImapSession::DbGetFolder(FolderState& state, std::u16string& name, std::uint64_t& changes, bool& found,
                              bool* removed) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto uid_validity = static_cast<std::int64_t>(state.uid_validity);
  StoreCall call(database, log_, MailRoutine(u"prgetimapfld"));
  // The arguments hold the addresses of these locals, not their values, so the key is first copied
  // into a named signed variable that lives as long as the call.
  if (!call.Run({StoreBigInt(profile), StoreBigInt(uid_validity)})) return false;
  std::array<char16_t, kStoredFolderNameUnits> name_units{};
  std::array<std::int64_t, 6> values{};  // uidnext, exist, highmodseq, recent, unseen, changes
  std::array<SQLLEN, 8> indicators{};
  SQL_TIMESTAMP_STRUCT removed_at{};
  // The buffer length is in bytes, so the 257 units go in as 514.
  bool bound = call.NextSet() && call.BindColumn(1, SQL_C_WCHAR, name_units.data(),
                                                 static_cast<std::int32_t>(sizeof(name_units)), indicators.data());
  // The name takes column 1 and indicator 0, so value i sits in column i + 2 with indicator i + 1:
  // i = 5 binds the change count, column 7, to indicators[6].
  for (std::uint16_t i = 0; bound && i < values.size(); ++i) {
    bound = call.BindColumn(static_cast<std::uint16_t>(i + 2), SQL_C_SBIGINT, &values[i], 0, &indicators[i + 1]);
  }
  // The timestamp itself is never read; its indicator alone tells a removed folder from a present
  // one.
  if (!bound || !call.BindColumn(8, SQL_C_TYPE_TIMESTAMP, &removed_at, sizeof(removed_at), &indicators[7])) {
    return call.Fail();
  }
  // No row is an answer, not a failure.
  const bool fetched = database.Fetch(log_);
  // The return value is judged before any output is written, so a call that reports failure leaves
  // the caller's variables as they were.
  if (!call.Succeed()) return false;
  found = fetched;
  if (removed != nullptr) *removed = fetched && indicators[7] != SQL_NULL_DATA;
  if (fetched) {
    name = StoredFolderName(name_units, indicators[0]);
    auto value = [&](std::size_t i) { return indicators[i + 1] == SQL_NULL_DATA ? 0 : values[i]; };
    state.uid_next = static_cast<std::uint64_t>(value(0));
    state.messages = static_cast<std::uint64_t>(value(1));
    state.highest_mod_seq = static_cast<std::uint64_t>(value(2));
    state.recent = static_cast<std::uint64_t>(value(3));
    state.unseen = static_cast<std::uint64_t>(value(4));
    changes = static_cast<std::uint64_t>(value(5));
  }
  return true;
}

// The view is copied because it need not end in a terminator, while StoreWideText sends size + 1
// units, the terminator included.
bool ImapSession::DbSaveFolderName(std::uint64_t uid_validity, std::u16string_view name) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto stored_uid_validity = static_cast<std::int64_t>(uid_validity);
  std::u16string stored_name(name);
  StoreCall call(database, log_, MailRoutine(u"prsaveimapfldnm"));
  if (!call.Run(
          {StoreBigInt(profile), StoreBigInt(stored_uid_validity), StoreWideText(stored_name, UnicodeDatabase())})) {
    return false;
  }
  return call.Succeed();
}

bool ImapSession::DbAddFolder(std::u16string_view name, const FolderState& state) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  std::u16string stored_name(name);
  // The order of this array is the order of the routine's arguments after account and name. All
  // six are 64-bit integers, so a swapped pair would bind without complaint.
  std::array<std::int64_t, 6> values = {
      static_cast<std::int64_t>(state.uid_validity), static_cast<std::int64_t>(state.uid_next),
      static_cast<std::int64_t>(state.messages),     static_cast<std::int64_t>(state.highest_mod_seq),
      static_cast<std::int64_t>(state.recent),       static_cast<std::int64_t>(state.unseen)};
  StoreCall call(database, log_, MailRoutine(u"praddimapfld"));
  std::vector<RoutineArgument> arguments = {StoreBigInt(profile), StoreWideText(stored_name, UnicodeDatabase())};
  // The loop variable must be a reference: StoreBigInt keeps its address, and a copy per turn
  // would be gone before Run.
  for (std::int64_t& value : values) arguments.push_back(StoreBigInt(value));
  if (!call.Run(arguments)) return false;
  return call.Succeed();
}

// Sends the account and seven numbers but no name, which goes through DbSaveFolderName. The change
// count travels last; DbAddFolder does not send one.
bool ImapSession::DbSaveFolder(const FolderState& state, std::uint64_t changes) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  std::array<std::int64_t, 7> values = {static_cast<std::int64_t>(state.uid_validity),
                                        static_cast<std::int64_t>(state.uid_next),
                                        static_cast<std::int64_t>(state.messages),
                                        static_cast<std::int64_t>(state.highest_mod_seq),
                                        static_cast<std::int64_t>(state.recent),
                                        static_cast<std::int64_t>(state.unseen),
                                        static_cast<std::int64_t>(changes)};
  StoreCall call(database, log_, MailRoutine(u"prsaveimapfld"));
  std::vector<RoutineArgument> arguments = {StoreBigInt(profile)};
  for (std::int64_t& value : values) arguments.push_back(StoreBigInt(value));
  if (!call.Run(arguments)) return false;
  return call.Succeed();
}

// The mark step, run before DbGetSignedFolders. It passes the account alone, so no single folder
// is picked here.
bool ImapSession::DbSignFolders() {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  StoreCall call(database, log_, MailRoutine(u"prsignimapflds"));
  if (!call.Run({StoreBigInt(profile)})) return false;
  return call.Succeed();
}

// Entries are added behind those already in `folders`. They go in before the return value is
// known, so the list may have grown even when the answer is false.
bool ImapSession::DbGetSignedFolders(std::vector<StoredFolderEntry>& folders) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  StoreCall call(database, log_, MailRoutine(u"prgetimapsignflds"));
  if (!call.Run({StoreBigInt(profile)})) return false;
  std::array<char16_t, kStoredFolderNameUnits> name_units{};
  std::int64_t uid_validity = 0;
  std::array<SQLLEN, 2> indicators{};
  if (!call.NextSet() ||
      !call.BindColumn(1, SQL_C_WCHAR, name_units.data(), static_cast<std::int32_t>(sizeof(name_units)),
                       indicators.data()) ||
      !call.BindColumn(2, SQL_C_SBIGINT, &uid_validity, 0, &indicators[1])) {
    return call.Fail();
  }
  while (database.Fetch(log_)) {
    // Each row lands in the same buffers, so the name is copied out before the next fetch
    // overwrites it. A NULL UID validity is listed as 0.
    folders.push_back({indicators[1] == SQL_NULL_DATA ? 0 : uid_validity, StoredFolderName(name_units, indicators[0])});
  }
  // Without a return value a failed close still answers true.
  return call.Succeed();
}

// The sweep step for one folder, named by account and UID validity, not by its name.
bool ImapSession::DbDeleteFolder(std::uint64_t uid_validity) {
  if (!OpenStore()) return false;
  Database& database = *store_connection_;
  std::int64_t profile = AccountId();
  auto stored_uid_validity = static_cast<std::int64_t>(uid_validity);
  StoreCall call(database, log_, MailRoutine(u"prdelimapfld"));
  if (!call.Run({StoreBigInt(profile), StoreBigInt(stored_uid_validity)})) return false;
  return call.Succeed();
}

}  // namespace vantorel
