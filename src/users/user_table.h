#pragma once
// The users of one load: found by login name. The user manager swaps whole
// tables; a table never changes once published.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/cache/cache_entry.h"

namespace vantorel {

class Database;
class UserContext;

class UserEntry : public NSquemot::AbsoluteAbstractCacheEntry {
 public:
  UserEntry(std::u16string login_name, uint16_t default_role)
      : login_name_(std::move(login_name)), default_role_(default_role) {}

  const std::u16string& login_name() const { return login_name_; }
  uint16_t default_role() const { return default_role_; }

 private:
  std::u16string login_name_;
  uint16_t default_role_;
};

class UserTable {
 public:
  UserTable() = default;
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;
  virtual ~UserTable() = default;

  // Takes the user over; a second user of the same login name replaces none
  // and answers false.
  [[nodiscard]] bool Add(std::unique_ptr<UserEntry> user);
  // The user of that login name (exact match), or null.
  UserEntry* FindByLoginName(std::u16string_view login_name) const;
  // Attaches a freshly loaded message cache to every user, or to the one
  // user with `user_key`; answers 1 on success, 0 on failure.
  virtual uint8_t LoadMessageCaches(UserContext& context, Database* database, std::optional<int64_t> user_key);

 private:
  std::unordered_map<std::u16string, std::unique_ptr<UserEntry>> by_login_name_;
};

}  // namespace vantorel
