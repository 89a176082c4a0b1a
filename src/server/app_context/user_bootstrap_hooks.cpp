/*
 * Builds the three callbacks through which the user bootstrap converts passwords, refills the
 * number allocators and loads the users. Nothing runs here: instance, settings and text lengths
 * are looked up when a hook is called.
 */
#include "server/app_context/user_bootstrap_hooks.h"

#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "users/password_conversion.h"

namespace vantorel {

UserBootstrapHooks AppContextUserBootstrapHooks(AppContext& context, Database& main) {
  UserBootstrapHooks hooks;
  // The context is captured by reference, so it must outlive the hooks just as the main database
  // must.
  hooks.hash_passwords = [&context](NSquemot::GeneralLog& log, Database& main_database, Database& archive_database) {
    ServerInstance* instance = context.instance();
    ServerSettings* settings = instance != nullptr ? instance->settings() : nullptr;
    // Without an instance there is no connection record to read the
    // passwords through.
    if (settings == nullptr) return false;
    PasswordConversion conversion;
    conversion.kind = settings->password_hash;
    conversion.params = &settings->main_connection;
    conversion.archive_params = &settings->archive_connection;
    // A database without a name is passed on as an empty string.
    conversion.main_database = instance->main_database_name().value_or(std::u16string());
    conversion.archive_database = instance->archive_database_name().value_or(std::u16string());
    conversion.owner = instance;
    conversion.password_length = context.UsersTextLengths()[static_cast<std::size_t>(UserText::kPasswordText)];
    conversion.users_as_rows = context.UsersAsArrayRows();
    return hashPasswords(conversion, main_database, archive_database, log);
  };
  hooks.reload_key_counters = [&context](NSquemot::GeneralLog& log, Database& database) {
    // With true the gappy counters are refilled as well, which a partial reload skips.
    return context.ReloadKeyCounters(log, database, true);
  };
  // This hook is given only a log, so the main database is bound in advance.
  hooks.load_users = [&context, &main](NSquemot::GeneralLog& log) { return context.user_manager().Load(log, main); };
  return hooks;
}

}  // namespace vantorel
