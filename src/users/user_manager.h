#pragma once
// The users cache of an application context: the current user table (guarded
// by the cache's lock words, on which a request may keep a read hold while a
// user is bound), the reload state and the OAuth tokens and grants the
// instance issued.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/sync/basic_lock.h"
#include "foundation/sync/lock_words.h"
#include "users/oauth_grants.h"
#include "users/user_table.h"

namespace vantorel {

class Database;
class UserContext;

// State-byte bits of the user manager.
inline constexpr uint8_t kUsersReloading = 0x01;
inline constexpr uint8_t kMessageCachesToReload = 0x02;

class UserManager : public NSquemot::AbsoluteAbstractCache {
 public:
  explicit UserManager(UserContext& context);
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;
  // Frees the pending grants, the issued tokens and the current table.
  ~UserManager() override;

  // The user of that login name in the current table, or null (also while
  // there is no table). Takes no lock: the caller holds a read hold or knows
  // that the table is not replaced meanwhile.
  UserEntry* FindByLoginName(std::u16string_view login_name) const;
  // Whether the users are being reloaded (callers wait in 100 ms steps).
  bool IsReloading() const { return (State() & kUsersReloading) != 0; }
  // Loads the message caches of every user (or of the one with `user_key`)
  // from `database`, under a read hold on the manager unless the calling
  // thread holds its write lock; then the message caches no longer need a
  // reload. Answers the load's result (1 success, 0 failure).
  uint8_t LoadMessageCaches(Database* database, std::optional<int64_t> user_key);
  // Publishes a newly loaded table under the write lock; the old one goes.
  void ReplaceTable(std::unique_ptr<UserTable> table);

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }

  uint64_t load_stamp() const { return load_stamp_; }
  UserContext& context() const { return context_; }

 private:
  using TokenMap = std::unordered_map<std::string, std::unique_ptr<IssuedOAuthToken>>;
  using GrantMap = std::unordered_map<std::string, std::unique_ptr<PendingOAuthGrant>>;

  static TokenMap EmptyTokenMap();
  static GrantMap EmptyGrantMap();

  uint64_t load_stamp_ = 0;  // read from the database by each user load
  std::unique_ptr<UserTable> table_;
  std::atomic<uint8_t> state_{0};
  TokenMap tokens_by_access_;   // guarded by token_lock_
  TokenMap tokens_by_refresh_;  // guarded by token_lock_
  GrantMap grants_by_code_;     // guarded by grant_lock_
  NSquemot::BasicLock grant_lock_;
  // A second set of cache-form lock words; only its constructor is public.
  struct TokenLock : NSquemot::LockWords {};
  TokenLock token_lock_;
  UserContext& context_;
};

}  // namespace vantorel
