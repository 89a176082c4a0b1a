/*
 * Turns a user key into either a user-details element or a document key. For the element,
 * ResolveUser tries the host's cache and then the main database, and WriteUserDetails hands the
 * resolved values to AppendUserDetails once each needed user is resolved. Unknown users are an
 * answer, not a failure; false is kept for the database. GetUserRecordKey works apart from the
 * cache and treats a missing row or key as failure.
 */
#include "actions/users/get_user_handlers.h"

#include "database/server_database.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The values of one element with the row they may point into.
struct ResolvedUser {
  // For a stored user the texts refer to `row`, so both must stay together and in place until the
  // element is written.
  UserDetailsValues values;
  StoredUserRow row;
};

// Finds `user_key` in the cache, else in the database. False on a database
// failure.
bool ResolveUser(UserDetailsHost& host, NSquemot::GeneralLog& log, int64_t user_key, const UserDetailsViewer& viewer,
                 std::unique_ptr<ServerDatabase>* main_database, bool impersonating, ResolvedUser& resolved) {
  UserDetailsValues& values = resolved.values;
  values.key = user_key;
  // A negative key is answered without asking the cache or the database.
  if (user_key < 0) {
    values.kind = UserDetailsKind::kBadKey;
    return true;
  }
  if (const UserEntry* entry = host.FindDetailsUser(user_key)) {
    values = CachedUserDetails(*entry, viewer, host.DetailsWebServer(), impersonating);
    return true;
  }
  // Set before the database is tried, so that a missing slot and a missing row both end as "not
  // found" with true.
  values.kind = UserDetailsKind::kNotFound;
  if (main_database == nullptr) return true;
  if (!host.OpenDetailsDatabase(*main_database, log)) return false;
  const StoredUserRead read = ReadStoredUser(**main_database, log, user_key, host.UsersKeepDocumentKeys(),
                                             host.DetailsTextRooms(), resolved.row);
  if (read == StoredUserRead::kFailed) return false;
  if (read == StoredUserRead::kNone) return true;
  // Only now is the row known to be filled; the texts are taken from `resolved.row`, which the
  // caller owns.
  values.kind = UserDetailsKind::kStored;
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) values.texts[i] = resolved.row.texts[i];
  values.division = resolved.row.division;
  values.internal_id = resolved.row.internal_id;
  return true;
}

}  // namespace

bool WriteUserDetails(UserDetailsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply, int64_t user_key,
                      const UserEntry* caller, std::optional<uint16_t> current_role,
                      std::unique_ptr<ServerDatabase>* main_database, std::optional<int64_t> impersonator,
                      bool* error_form) {
  const UserDetailsViewer viewer = UserDetailsViewer::Of(caller);
  // Both elements are looked up before anything is written, so that a
  // failure leaves the reply as it was for the dispatcher's error element.
  ResolvedUser user;
  if (!ResolveUser(host, log, user_key, viewer, main_database, false, user)) return false;
  ResolvedUser nested;
  // The error forms close themselves and have no inside, so the impersonator is not looked up for
  // them.
  const bool with_nested = impersonator.has_value() && user.values.kind != UserDetailsKind::kBadKey &&
                           user.values.kind != UserDetailsKind::kNotFound;
  // Passing true for `impersonating` shows the impersonator's rights even to a viewer without
  // privileges. An impersonator who is not found still gives true and is nested as an error
  // element.
  if (with_nested && !ResolveUser(host, log, *impersonator, viewer, main_database, true, nested)) return false;
  AppendUserDetails(reply, user.values, current_role, with_nested ? &nested.values : nullptr);
  if (error_form != nullptr) {
    *error_form = user.values.kind == UserDetailsKind::kBadKey || user.values.kind == UserDetailsKind::kNotFound;
  }
  return true;
}

bool GetUserRecordKey(UserDetailsHost& host, NSquemot::GeneralLog& log, int64_t user_key,
                      std::unique_ptr<ServerDatabase>& main_database, int64_t& record_key) {
  // Here both keys are the same, so the database is not opened and `main_database` stays as it
  // was.
  if (!host.UsersKeepDocumentKeys()) {
    record_key = user_key;
    return true;
  }
  if (!host.OpenDetailsDatabase(main_database, log)) return false;
  std::optional<int64_t> document_key;
  switch (ReadUserDocumentKey(*main_database, log, user_key, document_key)) {
    case StoredUserRead::kFailed:
      return false;
    // No row and a NULL key are logged under different ids, which tells an unknown user from a
    // user without a document key. In both cases `record_key` is left unchanged.
    case StoredUserRead::kNone:
      (void)log.LogInt64(kMsgUserRecordMissing, user_key);
      return false;
    case StoredUserRead::kRead:
      break;
  }
  if (!document_key) {
    (void)log.LogInt64(kMsgUserRecordKeyNull, user_key);
    return false;
  }
  record_key = *document_key;
  return true;
}

}  // namespace vantorel
