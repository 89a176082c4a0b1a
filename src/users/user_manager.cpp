#include "users/user_manager.h"

#include "foundation/thread/current_thread.h"

namespace vantorel {

namespace {

// The maps start with 8 buckets and a load factor of 1.0.
template <typename Map>
Map EmptyMap() {
  Map map(8);
  map.max_load_factor(1.0F);
  return map;
}

}  // namespace

UserManager::TokenMap UserManager::EmptyTokenMap() { return EmptyMap<TokenMap>(); }
UserManager::GrantMap UserManager::EmptyGrantMap() { return EmptyMap<GrantMap>(); }

UserManager::UserManager(UserContext& context)
    : tokens_by_access_(EmptyTokenMap()),
      tokens_by_refresh_(EmptyTokenMap()),
      grants_by_code_(EmptyGrantMap()),
      context_(context) {}

UserManager::~UserManager() {
  grants_by_code_.clear();
  tokens_by_refresh_.clear();
  tokens_by_access_.clear();
  table_.reset();
}

UserEntry* UserManager::FindByLoginName(std::u16string_view login_name) const {
  const UserTable* table = table_.get();
  return table == nullptr ? nullptr : table->FindByLoginName(login_name);
}

uint8_t UserManager::LoadMessageCaches(Database* database, std::optional<int64_t> user_key) {
  // The thread that reloads the users holds the write lock while it loads the
  // message caches; a read hold of its own would wait for itself.
  const bool read_hold = Owner() != NSquemot::CurrentThreadId();
  if (read_hold) LockRead();
  // Without a table there are no users whose messages could be loaded.
  const uint8_t loaded = table_ == nullptr ? 1 : table_->LoadMessageCaches(context_, database, user_key);
  ClearStateBits(kMessageCachesToReload);
  if (read_hold) UnlockRead();
  return loaded;
}

void UserManager::ReplaceTable(std::unique_ptr<UserTable> table) {
  LockWrite();
  table_.swap(table);
  UnlockWrite();
}

}  // namespace vantorel
