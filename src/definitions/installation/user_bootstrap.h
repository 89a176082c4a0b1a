#pragma once
// What the user bootstrap at the end of a database preparation needs from
// the layers above the definitions: the one-time conversion of stored plain
// passwords, the refill of the number allocators and the load of the user
// table. The application context supplies them; tests supply their own.
#include <functional>

#include "foundation/log/general_log.h"

namespace vantorel {

class Database;

struct UserBootstrapHooks {
  // Converts the stored plain passwords of both databases to digests; false
  // when that failed (logged) and nothing changed.
  std::function<bool(NSquemot::GeneralLog& log, Database& main, Database& archive)> hash_passwords;
  // Refills the allocators of every numbered key field from `main`.
  std::function<bool(NSquemot::GeneralLog& log, Database& main)> reload_key_counters;
  // Loads the user table; false when no user could be loaded.
  std::function<bool(NSquemot::GeneralLog& log)> load_users;
};

}  // namespace vantorel
