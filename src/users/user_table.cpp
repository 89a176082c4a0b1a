#include "users/user_table.h"

namespace vantorel {

bool UserTable::Add(std::unique_ptr<UserEntry> user) {
  const std::u16string login_name = user->login_name();
  return by_login_name_.emplace(login_name, std::move(user)).second;
}

UserEntry* UserTable::FindByLoginName(std::u16string_view login_name) const {
  const auto found = by_login_name_.find(std::u16string(login_name));
  return found == by_login_name_.end() ? nullptr : found->second.get();
}

uint8_t UserTable::LoadMessageCaches(UserContext& /*context*/, Database* /*database*/,
                                     std::optional<int64_t> /*user_key*/) {
  // A table without message storage has nothing to attach.
  return 1;
}

}  // namespace vantorel
