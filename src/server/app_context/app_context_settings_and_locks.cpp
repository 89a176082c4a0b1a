/*
 * Serves the settings and lock handlers from the application context. Both openers keep a
 * connection the holder already has and otherwise let the context open the main database into it.
 */
#include "server/app_context/app_context_settings_and_locks.h"

#include "server/app_context/app_context.h"

namespace vantorel {

bool AppContextSettingsAndLocks::OpenSettingsDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                      NSquemot::GeneralLog& log) {
  return holder != nullptr || context_.OpenMainDatabase(holder, log);
}

bool AppContextSettingsAndLocks::SettingsInUnicode() const { return context_.UnicodeTexts(); }

bool AppContextSettingsAndLocks::OpenLockDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  return holder != nullptr || context_.OpenMainDatabase(holder, log);
}

}  // namespace vantorel
