#pragma once
// The handlers of the get-user action: the user-details element of one user
// (from the users cache, else from the main database), with the
// impersonating user nested inside, and the document key of a user whose
// users type keeps document keys of its own.
#include <cstdint>
#include <memory>
#include <optional>

#include "actions/users/stored_user_read.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class ServerDatabase;
class UserEntry;
class UserWebServer;

// What the handlers ask of the instance; the application context answers.
class UserDetailsHost {
 public:
  UserDetailsHost() = default;
  UserDetailsHost(const UserDetailsHost&) = delete;
  UserDetailsHost& operator=(const UserDetailsHost&) = delete;

  // The cached user of `user_key`; the caller holds a binding or a read hold
  // on the users, which keeps the entry in place.
  virtual UserEntry* FindDetailsUser(int64_t user_key) = 0;
  // Who answers whether a user is live; null while the instance has no web
  // server.
  virtual UserWebServer* DetailsWebServer() = 0;
  // Opens the main database into `holder` unless it holds one.
  [[nodiscard]] virtual bool OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                 NSquemot::GeneralLog& log) = 0;
  // Whether the users are rows of an array, so that a user's document key
  // differs from its user key.
  virtual bool UsersKeepDocumentKeys() const = 0;
  virtual StoredTextRooms DetailsTextRooms() const = 0;

 protected:
  ~UserDetailsHost() = default;
};

// Appends the user-details element of `user_key` as `caller` sees it, with
// the current role when given and, when `impersonator` is given, that
// user's element nested inside. A negative key or a user neither cached nor
// in the database (or no `main_database` slot to look in) answers the
// error forms, true, and sets `error_form` when given. False on a database
// failure, reported into `log`, with nothing appended.
[[nodiscard]] bool WriteUserDetails(UserDetailsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                                    int64_t user_key, const UserEntry* caller, std::optional<uint16_t> current_role,
                                    std::unique_ptr<ServerDatabase>* main_database, std::optional<int64_t> impersonator,
                                    bool* error_form = nullptr);

// Message ids of GetUserRecordKey, each logged with the user key.
inline constexpr uint32_t kMsgUserRecordKeyNull = 1002015;
inline constexpr uint32_t kMsgUserRecordMissing = 1002103;

// The document key of `user_key` into `record_key`: the user key itself
// when the users keep no document keys of their own, without a statement;
// otherwise the key prgetuser answers. False when the key is NULL (1002015),
// there is no row (1002103) or the database failed.
[[nodiscard]] bool GetUserRecordKey(UserDetailsHost& host, NSquemot::GeneralLog& log, int64_t user_key,
                                    std::unique_ptr<ServerDatabase>& main_database, int64_t& record_key);

}  // namespace vantorel
