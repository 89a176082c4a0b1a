#pragma once
// The users cache of an application context: the current user table (guarded
// by the cache's lock words, on which a bound request keeps a read hold), the
// reload state, the counter that numbers internal messages and the OAuth
// tokens and grants the instance issued.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/sync/basic_lock.h"
#include "foundation/sync/lock_words.h"
#include "users/auth_source.h"
#include "users/oauth_token_maps.h"
#include "users/user_table.h"

namespace NSquemot {
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class Database;
class LoginTokenSeams;
class UserContext;
class UserRequest;

// State-byte bits of the user manager.
inline constexpr uint8_t kUsersReloading = 0x01;
inline constexpr uint8_t kMessageCachesToReload = 0x02;

// Message ids of the user load.
inline constexpr uint32_t kMsgUsersCountShort = 1000128;
inline constexpr uint32_t kMsgUsersLoadFailed = 1000129;
inline constexpr uint32_t kMsgUsersLoaded = 1000170;
inline constexpr uint32_t kMsgUsersReloadRequested = 1000171;
inline constexpr uint32_t kMsgMessageCachesNotLoaded = 1000208;

// The length of the access texts the server's own token endpoint issues;
// a bearer text of another length came from an outside service.
inline constexpr std::size_t kOwnAccessTokenLength = 64;

class UserManager : public NSquemot::AbsoluteAbstractCache {
 public:
  explicit UserManager(UserContext& context);
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;
  // Frees the pending grants, the issued tokens and the current table.
  ~UserManager() override;

  // Loads every user from the main database with one call of prgetusers and
  // one block fetch, and makes the new table current once every binding is
  // released; sessions follow their users, runtime fields move to the new
  // entries. False, logged, when a step failed (the current table stays and
  // the reload bit stays set) or when there are no users (the table goes and
  // every web session is closed).
  [[nodiscard]] bool Load(NSquemot::GeneralLog& log, Database& database);
  // Asks the service loop for a load: reload bit, 1000171 with 1, wake event.
  void RequestReload();
  // Whether the users are being reloaded (callers wait in 100 ms steps).
  bool IsReloading() const { return (State() & kUsersReloading) != 0; }
  // Binds the user with `key` to `request`, releasing a binding it held.
  // True with a read hold on the manager and on the entry, which the
  // request's Reset releases; false for an unknown user or one whose role is
  // beyond the role count.
  [[nodiscard]] bool BindUser(NSquemot::RequestContext& request, int64_t key);
  // Binds the user the request's login name names when its password
  // matches. A name "a~b" that names no user logs a in as b when a's
  // password matches and a holds the admin right, or the impersonate right
  // with an impersonation list that admits b; the request then records the
  // impersonation and a's key. A wrong password, an unknown user, a role
  // beyond the role count or a refused impersonation: false, unbound, no log
  // line. Bound like BindUser.
  [[nodiscard]] bool CheckPassword(NSquemot::RequestContext& request);
  // Binds the caller by the first method the request carries: its login
  // name and password, else its bearer token (only with "oauth" in the
  // setting authentication), else its "rauth" cookie, found in
  // `login_tokens` (only with "cookie"; null: the instance keeps none). A
  // method that fails never falls back to the next. After a password login
  // the response names BASIC in "cauth" unless the request already names
  // another kind there.
  [[nodiscard]] bool Authenticate(NSquemot::RequestContext& request, UserRequest& http, LoginTokenSeams* login_tokens);

  // Lookups in the current table without a lock: the caller holds a read
  // hold or a binding.
  UserEntry* FindByLoginName(std::u16string_view login_name) const;
  UserEntry* FindUserByKey(int64_t key) const;
  std::size_t UserCountHeld() const;
  // Calls `visit` with every user of the current table; the caller holds a
  // read hold or a binding.
  template <typename Visit>
  void ForEachUserHeld(Visit&& visit) const {
    if (table_ != nullptr) table_->ForEachEntry(visit);
  }
  // Gives `entry`, write-held by the caller, the login name `login_name`
  // folded (the caller cuts it to the column) and files it under that name. The caller's read hold on the manager is
  // upgraded without waiting and goes back to a read hold. False when the upgrade is refused or the entry is not
  // write-held (nothing changed), or when another user keeps the name.
  [[nodiscard]] bool TryRenameUser(UserEntry& entry, std::u16string_view login_name);
  bool HasTable() const { return table_ != nullptr; }
  // The users of the current table, under a read hold of the manager: for a
  // caller that holds no binding (a second hold would wait for a pending
  // writer, which waits for the first).
  std::size_t UserCount();

  // Loads the message caches of every user from `database` (or through the
  // instance's main connection), under a read hold on the manager unless the
  // calling thread holds its write lock; the caller holds the entry of
  // `skip_key` itself. Then the message caches no longer need a reload.
  bool LoadMessageCaches(Database* database, std::optional<int64_t> skip_key);
  // Publishes a table under the write lock; the old one goes.
  void ReplaceTable(std::unique_ptr<UserTable> table);

  // The highest message id: raised by every load to what the messages
  // table holds, never lowered; NextMessageId takes the next one.
  int64_t last_message_id() const { return last_message_id_.load(std::memory_order_acquire); }
  int64_t NextMessageId() { return last_message_id_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  void RaiseLastMessageId(int64_t id);

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }

  UserContext& context() const { return context_; }
  // The tokens and pending grants of the server's own OAuth endpoints.
  OAuthTokenMaps& oauth() { return oauth_; }

  // Gives up the holds of the request's binding (a live connection does
  // while it waits, so that a reload never waits for it).
  static void ReleaseBinding(NSquemot::RequestContext& request);

 private:
  // Steps 5 to 10 of a load: the table of `count` users from the third set.
  std::unique_ptr<UserTable> FetchUsers(NSquemot::GeneralLog& log, Database& database, uint64_t count);
  // Publishes `table` (steps 13 to 21).
  void Publish(NSquemot::GeneralLog& log, Database& database, std::unique_ptr<UserTable> table, uint64_t count);

  std::atomic<int64_t> last_message_id_{0};
  std::unique_ptr<UserTable> table_;
  std::atomic<uint8_t> state_{0};
  OAuthTokenMaps oauth_;
  UserContext& context_;
};

// The additional-role pairs (prgetaddroles), ordered by key. False, logged,
// when a step failed or a row came back with an error status.
[[nodiscard]] bool LoadAdditionalRoles(NSquemot::GeneralLog& log, Database& database, std::vector<int64_t>& keys,
                                       std::vector<uint16_t>& roles);

}  // namespace vantorel
