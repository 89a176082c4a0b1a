/*
 * Keeps the current user table of an application context and replaces it with freshly loaded ones.
 * Load runs one routine whose result sets give the highest message id, the user count and the user
 * rows; FetchUsers block-fetches the rows into a new table, LoadAdditionalRoles reads the role
 * pairs, and Publish makes the table current under the manager's write lock. Requests reach an
 * entry through BindUser, which leaves them a read hold on the manager and one on the entry. A
 * writer therefore waits until ReleaseBinding has given them back, and no entry goes while a
 * request is bound to it. The state bits tell other threads that a reload is wanted or running.
 */
#include "users/user_manager.h"

#include <sqlext.h>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/user_procedures.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/thread/current_thread.h"
#include "users/login_name.h"
#include "users/user_context.h"
#include "users/user_seams.h"

namespace vantorel {
namespace {

// Ends a failed call: the own transaction rolls back and the statement is
// reset, so the connection serves the next caller.
bool FailCall(RoutineCall& call, Database& database, NSquemot::GeneralLog& log) {
  (void)call.Finish();
  (void)database.ResetStatement(&log, false);
  return false;
}

// One row of a single-column set into `value`; false when the fetch failed
// or no row came.
template <typename Value>
bool FetchOne(NSquemot::GeneralLog& log, Database& database, int16_t c_type, Value& value, SQLLEN& indicator) {
  // The driver ignores the buffer size for fixed-length types, hence the 0. For a NULL it sets
  // only the indicator and leaves the value as it was, so callers must look at the indicator too.
  // The column is unbound because the bound addresses are locals of the caller.
  return database.BindCol(&log, 1, c_type, &value, 0, &indicator) && database.Fetch(&log) && database.UnbindCols(&log);
}

}  // namespace

UserManager::UserManager(UserContext& context) : context_(context) {}

UserManager::~UserManager() {
  oauth_.Clear();
  // Waits for the read holds of bound requests, so the entries go only after the last binding is
  // released.
  LockWrite();
  table_.reset();
  UnlockWrite();
}

UserEntry* UserManager::FindByLoginName(std::u16string_view login_name) const {
  // No table is current before the first load or after a load that found no users; a lookup then
  // answers as for an unknown user.
  const UserTable* table = table_.get();
  return table == nullptr ? nullptr : table->FindByLoginName(login_name);
}

std::size_t UserManager::UserCountHeld() const {
  const UserTable* table = table_.get();
  return table == nullptr ? 0 : table->entry_count();
}

std::size_t UserManager::UserCount() {
  LockRead();
  const std::size_t count = UserCountHeld();
  UnlockRead();
  return count;
}

UserEntry* UserManager::FindUserByKey(int64_t key) const {
  const UserTable* table = table_.get();
  return table == nullptr ? nullptr : table->FindByKey(key);
}

bool UserManager::TryRenameUser(UserEntry& entry, std::u16string_view login_name) {
  if (table_ == nullptr || !entry.IsWriteLockedByMe()) return false;
  // Lookups by name run under read holds of the manager only: the map and
  // the cell its key views change under its write lock.
  if (!TryUpgradeToWrite()) return false;
  // The result is false when another user keeps the name. The lock goes back to the read hold
  // either way, because the caller's hold still keeps the table and the entry alive.
  const bool filed = table_->RefileLoginName(entry, FoldedLoginName(login_name));
  DowngradeToRead();
  return filed;
}

void UserManager::RaiseLastMessageId(int64_t id) {
  // A sender may have taken ids since the messages table was read; the
  // counter never goes back below them.
  int64_t current = last_message_id_.load(std::memory_order_acquire);
  // A failed exchange refreshes the current value, so the loop also ends when another thread has
  // raised the counter far enough. With the counter at 12, an id of 10 changes nothing; an id of
  // 15 makes it 15, and NextMessageId then returns 16.
  while (current < id && !last_message_id_.compare_exchange_weak(current, id, std::memory_order_acq_rel)) {
  }
}

void UserManager::RequestReload() {
  // The bit is set before the wake-up, so the service loop finds it when it runs.
  SetStateBits(kUsersReloading);
  if (NSquemot::GeneralLog* log = context_.UsersLog()) (void)log->LogUInt32(kMsgUsersReloadRequested, 1U);
  context_.WakeServiceLoop();
}

void UserManager::ReleaseBinding(NSquemot::RequestContext& request) {
  if ((request.flags & NSquemot::kContextHoldsUser) != 0) {
    // The entry's hold goes first: the manager's hold is what keeps a reload from freeing the
    // table and the entry in it. The flag alone says that the holds exist, so a second call
    // releases nothing.
    if (request.user_entry != nullptr) request.user_entry->EntryLockWords().UnlockRead();
    if (request.user_manager != nullptr) request.user_manager->UnlockRead();
  }
  request.flags &= static_cast<uint8_t>(~NSquemot::kContextHoldsUser);
  request.user_entry = nullptr;
}

bool UserManager::BindUser(NSquemot::RequestContext& request, int64_t key) {
  // An earlier binding must go before the manager is locked again; a second hold could wait behind
  // a pending writer that itself waits for the first.
  ReleaseBinding(request);
  LockRead();
  UserEntry* entry = FindUserByKey(key);
  request.user_entry = entry;
  request.user_manager = this;
  request.flags |= NSquemot::kContextAuthenticationTried;
  // The role count itself is still a valid role: with 5 roles a user of role 5 is bound and one of
  // role 6 is refused. The entry is locked after the manager, the reverse of the order in
  // ReleaseBinding.
  if (entry != nullptr && entry->role() <= context_.UsersRoleCount()) {
    request.flags |= NSquemot::kContextHoldsUser;
    entry->LockRead();
    return true;
  }
  UnlockRead();
  request.flags &= static_cast<uint8_t>(~NSquemot::kContextHoldsUser);
  return false;
}

bool UserManager::LoadMessageCaches(Database* database, std::optional<int64_t> skip_key) {
  // The thread that reloads the users holds the write lock while it loads the
  // message caches; a read hold of its own would wait for itself.
  const bool read_hold = Owner() != NSquemot::CurrentThreadId();
  if (read_hold) LockRead();
  // Without a table there are no users whose messages could be loaded.
  const bool loaded = table_ == nullptr || table_->LoadMessageCaches(context_, database, skip_key);
  ClearStateBits(kMessageCachesToReload);
  if (read_hold) UnlockRead();
  return loaded;
}

void UserManager::ReplaceTable(std::unique_ptr<UserTable> table) {
  LockWrite();
  // After the swap the parameter holds the old table, which is freed on return, when the lock has
  // been given up. Unlike Publish, this moves no runtime fields and rebinds no sessions.
  table_.swap(table);
  UnlockWrite();
}

bool UserManager::Load(NSquemot::GeneralLog& log, Database& database) {
  RoutineCall call(database, &log, UserListRoutine(context_.UsersAsArrayRows()));
  // NextSet has to step to each set, including the first, and the sets must be read in their fixed
  // order.
  if (!call.Start(nullptr, {}) || !call.NextSet()) return FailCall(call, database, log);
  // The highest message id.
  int64_t last_id = 0;
  SQLLEN last_id_indicator = 0;
  if (!FetchOne(log, database, SQL_C_SBIGINT, last_id, last_id_indicator) || !call.NextSet()) {
    return FailCall(call, database, log);
  }
  // A NULL highest id counts as 0, which cannot lower the counter.
  RaiseLastMessageId(last_id_indicator == SQL_NULL_DATA ? 0 : last_id);
  // The user count.
  int32_t count = 0;
  SQLLEN count_indicator = 0;
  if (!FetchOne(log, database, SQL_C_SLONG, count, count_indicator)) return FailCall(call, database, log);
  if (count_indicator == SQL_NULL_DATA || count <= 0) {
    if (!call.Finish() || !database.ResetParams(&log) || !database.CloseCursor(&log)) {
      (void)database.ResetStatement(&log, false);
    }
    // Declared outside the locked stretch so that the entries are freed after the write lock is
    // released. The web sessions are closed under the lock, before the table is taken away.
    std::unique_ptr<UserTable> old;
    LockWrite();
    if (UserWebServer* web = context_.UsersWebServer()) web->CloseAllSessions();
    old.swap(table_);
    UnlockWrite();
    (void)log.LogText(kMsgUsersLoadFailed, "empty");
    old.reset();
    return false;
  }
  if (!call.NextSet()) return FailCall(call, database, log);
  std::unique_ptr<UserTable> table = FetchUsers(log, database, static_cast<uint64_t>(count));
  if (!table) return FailCall(call, database, log);
  if (!call.Finish()) return false;
  (void)database.ResetStatement(&log, false);

  std::vector<int64_t> pair_keys;
  std::vector<uint16_t> pair_roles;
  // Nobody else can see the new table yet, so a failure here just discards it and the current
  // table stays in use.
  if (context_.UsersAdditionalRolesMapped() && !LoadAdditionalRoles(log, database, pair_keys, pair_roles)) {
    return false;
  }
  // The entries have to be built before Publish, which looks users up by key in the new table to
  // rebind the sessions.
  table->BuildEntries(context_.UsersRoleCount(), pair_keys, pair_roles);
  Publish(log, database, std::move(table), static_cast<uint64_t>(count));
  return true;
}

std::unique_ptr<UserTable> UserManager::FetchUsers(NSquemot::GeneralLog& log, Database& database, uint64_t count) {
  auto table = std::make_unique<UserTable>(count, context_.UsersTextLengths(), context_.UsersDigestSize());
  UserColumns& columns = table->columns();
  constexpr uint16_t kColumns = 43;
  // The driver writes every indicator, status and non-null password of the
  // rows it fetches and nothing past them is read: the scratch arrays are not
  // zeroed first (at 100 000 users they are tens of megabytes).
  const auto indicators = std::make_unique_for_overwrite<SQLLEN[]>(kColumns * count);
  const uint32_t password_width = columns.widths[static_cast<std::size_t>(UserText::kPasswordText)];
  const auto passwords = std::make_unique_for_overwrite<char16_t[]>(count * password_width);
  const auto row_status = std::make_unique_for_overwrite<SQLUSMALLINT[]>(count);
  // The indicators lie column by column, one per user: with 100 users, row 3 of column 5 is at (5
  // - 1) * 100 + 3 = 403.
  const auto indicator = [&](uint16_t column) { return &indicators[(column - 1) * count]; };
  // Binds a text column straight to the table's cells. The size of one cell, terminator included,
  // is both the limit for a text and the driver's step from one row to the next, so it must match
  // the width the table uses.
  const auto text = [&](uint16_t column, UserText which) {
    const std::size_t c = static_cast<std::size_t>(which);
    return database.BindCol(&log, column, SQL_C_WCHAR, columns.texts[c],
                            static_cast<int32_t>(columns.widths[c] * sizeof(char16_t)), indicator(column));
  };
  const auto big = [&](uint16_t column, int64_t* values) {
    return database.BindCol(&log, column, SQL_C_SBIGINT, values, sizeof(int64_t), indicator(column));
  };
  const auto bit = [&](uint16_t column, std::size_t right) {
    return database.BindCol(&log, column, SQL_C_BIT, columns.rights[right], 1, indicator(column));
  };
  // The row count makes a single fetch return every user. The chain stops at the first call that
  // fails, and the fetch is then skipped.
  bool bound = database.SetRowCount(&log, static_cast<uint32_t>(count)) && big(1, columns.keys) &&
               text(2, UserText::kLoginName) &&
               database.BindCol(&log, 3, SQL_C_SSHORT, columns.roles, sizeof(uint16_t), indicator(3)) &&
               text(4, UserText::kDisplayName) &&
               database.BindCol(&log, 5, SQL_C_WCHAR, passwords.get(),
                                static_cast<int32_t>(password_width * sizeof(char16_t)), indicator(5)) &&
               text(6, UserText::kEmail);
  // Result columns 7 to 22 are the rights 0 to 15 in order; the two remaining flags are bound
  // below as columns 40 and 42.
  for (uint16_t right = 0; bound && right < 16; ++right) bound = bit(static_cast<uint16_t>(7 + right), right);
  bound = bound && text(23, UserText::kFolder) && text(24, UserText::kTeam) && text(25, UserText::kFunction) &&
          big(26, columns.divisions) && big(27, columns.internal_ids);
  // Relies on the order of UserText: the ten texts from kFirstName to kNotes take columns 28 to
  // 37, so c = 4 binds column 32 to kInternalString. Reordering the enum would put texts into the
  // wrong cells.
  for (uint16_t c = 0; bound && c < 10; ++c) {
    bound =
        text(static_cast<uint16_t>(28 + c), static_cast<UserText>(static_cast<std::size_t>(UserText::kFirstName) + c));
  }
  bound = bound && database.BindCol(&log, 38, SQL_C_WCHAR, columns.sms_auth, 2 * sizeof(char16_t), indicator(38)) &&
          text(39, UserText::kLanguage) && bit(40, kRightPublicLoads) && big(41, columns.mail_profiles) &&
          bit(42, kRightImpersonate) && text(43, UserText::kImpersonationList);
  SQLULEN fetched = 0;
  const bool read = bound && database.EFetch(&log, 0, &fetched, row_status.get());
  // Done after a failed fetch too: the driver has to forget the scratch arrays, which die with
  // this method, and the row count returns to 1 for later single-row fetches.
  const bool released = database.SetRowCount(&log, 1) && database.UnbindCols(&log) && database.ResetParams(&log);
  if (!read || !released) return nullptr;

  bool failed = false;
  for (uint64_t row = 0; row < fetched && row < count; ++row) {
    // The driver writes no value for a NULL, so the defaults are filled in here.
    if (indicator(41)[row] == SQL_NULL_DATA) columns.mail_profiles[row] = kNoMailProfile;
    if (indicator(26)[row] == SQL_NULL_DATA) columns.divisions[row] = 1;
    if (indicator(27)[row] == SQL_NULL_DATA) columns.internal_ids[row] = 0;
    const SQLLEN password_length = indicator(5)[row];
    if (password_length == SQL_NULL_DATA) continue;  // the digest stays all zero
    const char16_t* password = passwords.get() + row * password_width;
    const std::u16string_view hex(password, std::char_traits<char16_t>::length(password));
    // Two hex digits are needed per digest byte: a digest size of 32 takes exactly 64 digits.
    if (!DecodeDigestHex(hex, {columns.digests + row * columns.digest_size, columns.digest_size})) {
      // Only this user is left out; the others still log on.
      (void)log.LogInt64(kMsgUsersLoadFailed, columns.keys[row]);
      table->ExcludeRow(row);
    }
  }
  // A short fetch or a row with an error status discards the whole table, whereas an undecodable
  // password costs only its own row.
  if (fetched != count) {
    (void)log.LogText(kMsgUsersLoadFailed, nullptr);
    failed = true;
  }
  for (uint64_t row = 0; row < fetched && row < count; ++row) {
    if (row_status[row] != SQL_ROW_SUCCESS) {
      (void)log.LogText(kMsgUsersLoadFailed, "prgetusers");
      failed = true;
    }
  }
  if (failed) return nullptr;
  return table;
}

void UserManager::Publish(NSquemot::GeneralLog& log, Database& database, std::unique_ptr<UserTable> table,
                          uint64_t count) {
  if (UserMailSync* mail = context_.UsersMailSync()) mail->FlagWorkers(kMailWorkerUsersChanged);
  LockWrite();  // waits until every binding is released
  if (UserWebServer* web = context_.UsersWebServer()) {
    const UserTable& next = *table;
    // Sessions move to the new entries while the old ones still exist. The lookup yields null for
    // a user who is no longer there.
    web->RebindSessions([&next](int64_t key) { return next.FindByKey(key); });
  }
  // From here on the parameter holds the former table, and the reference below only gives it a
  // fitting name.
  table_.swap(table);
  const std::unique_ptr<UserTable>& old = table;
  if (old) {
    old->ForEachEntry([&](UserEntry& before) {
      // The runtime fields of a user missing from the new table stay in the old entry and are
      // freed with it. Additional roles are not carried over, since BuildEntries received them
      // from the database.
      UserEntry* after = table_->FindByKey(before.key());
      if (after == nullptr) return;
      after->last_logon = before.last_logon;
      if (before.temporary_value) after->temporary_value = std::move(before.temporary_value);
      if (before.script_variables) after->script_variables = std::move(before.script_variables);
      // A cache whose user no longer qualifies for messages stays behind and goes with the old
      // table.
      if (before.message_cache && QualifiesForMessages(context_, *after)) {
        after->message_cache = std::move(before.message_cache);
      }
    });
  }
  // Called on the table itself because this thread already has the write lock. It runs after the
  // existing caches have moved over, and a failure is only logged: the new table stays current.
  if (!table_->LoadMessageCaches(context_, &database, std::nullopt)) {
    (void)log.LogText(kMsgMessageCachesNotLoaded, nullptr);
  }
  (void)log.LogUInt64(kMsgUsersLoaded, count);
  UnlockWrite();
  // Cleared after the swap, so a thread that waited for the reload to end finds the new table.
  ClearStateBits(kUsersReloading | kMessageCachesToReload);
  table.reset();
}

bool LoadAdditionalRoles(NSquemot::GeneralLog& log, Database& database, std::vector<int64_t>& keys,
                         std::vector<uint16_t>& roles) {
  keys.clear();
  roles.clear();
  RoutineCall call(database, &log, AddRolesRoutine());
  int32_t count = 0;
  SQLLEN count_indicator = 0;
  if (!call.Start(nullptr, {}) || !call.NextSet() || !FetchOne(log, database, SQL_C_SLONG, count, count_indicator)) {
    return FailCall(call, database, log);
  }
  // Having no pairs is a normal result here, unlike a user count of 0 in Load; both vectors stay
  // empty and only the end of the call decides the outcome.
  if (count_indicator == SQL_NULL_DATA || count <= 0) {
    const bool finished = call.Finish();
    (void)database.ResetStatement(&log, false);
    return finished;
  }
  if (!call.NextSet()) return FailCall(call, database, log);
  const auto pairs = static_cast<std::size_t>(count);
  keys.resize(pairs);
  // Fetched as signed numbers so that negative roles can be told apart before the conversion to
  // unsigned.
  std::vector<int16_t> fetched_roles(pairs);
  std::vector<SQLLEN> key_indicators(pairs);
  std::vector<SQLLEN> role_indicators(pairs);
  std::vector<SQLUSMALLINT> row_status(pairs);
  SQLULEN fetched = 0;
  const bool read =
      database.SetRowCount(&log, static_cast<uint32_t>(pairs)) &&
      database.BindCol(&log, 1, SQL_C_SBIGINT, keys.data(), sizeof(int64_t), key_indicators.data()) &&
      database.BindCol(&log, 2, SQL_C_SSHORT, fetched_roles.data(), sizeof(int16_t), role_indicators.data()) &&
      database.EFetch(&log, 0, &fetched, row_status.data());
  const bool released = database.SetRowCount(&log, 1) && database.UnbindCols(&log);
  if (!read || !released) return FailCall(call, database, log);
  if (!call.Finish()) return false;
  (void)database.ResetStatement(&log, false);
  bool ok = true;
  if (fetched != pairs) {
    (void)log.LogText(kMsgUsersCountShort, nullptr);
    // A short fetch is logged but is no failure: with 10 pairs announced and 8 fetched, the first
    // 8 are used. The minimum keeps the later loops within the arrays.
    keys.resize(std::min<std::size_t>(fetched, pairs));
  }
  for (std::size_t row = 0; row < keys.size(); ++row) {
    if (row_status[row] != SQL_ROW_SUCCESS) {
      (void)log.LogText(kMsgUsersLoadFailed, "prgetaddroles");
      ok = false;
    }
  }
  roles.resize(keys.size());
  for (std::size_t row = 0; row < keys.size(); ++row) {
    // A NULL or negative role reads as 0 and is skipped by the entries.
    roles[row] = role_indicators[row] == SQL_NULL_DATA || fetched_roles[row] < 0
                     ? uint16_t{0}
                     : static_cast<uint16_t>(fetched_roles[row]);
  }
  return ok;
}

}  // namespace vantorel
