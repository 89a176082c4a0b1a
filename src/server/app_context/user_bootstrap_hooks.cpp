#include "server/app_context/user_bootstrap_hooks.h"

#include "server/app_context/app_context.h"

namespace vantorel {

UserBootstrapHooks AppContextUserBootstrapHooks(AppContext& context, Database& main) {
  UserBootstrapHooks hooks;
  hooks.hash_passwords = [](NSquemot::GeneralLog& /*log*/, Database& /*main*/, Database& /*archive*/) { return true; };
  hooks.reload_key_counters = [&context](NSquemot::GeneralLog& log, Database& database) {
    return context.ReloadKeyCounters(log, database, true);
  };
  hooks.load_users = [&context, &main](NSquemot::GeneralLog& log) { return context.user_manager().Load(log, main); };
  return hooks;
}

}  // namespace vantorel
