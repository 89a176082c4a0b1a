#include "server/app_context/user_bootstrap_hooks.h"

#include "database/routines/routine_call.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/system_procedures/user_procedures.h"
#include "server/app_context/app_context.h"

namespace vantorel {

bool ReadListedUsers(NSquemot::GeneralLog& log, Database& main, bool rows) {
  RoutineCall call(main, &log, UserListRoutine(rows));
  bool listed = false;
  if (call.Start(nullptr, {})) {
    // Highest message id, count, then the users.
    for (int set = 0; set < 3 && call.NextSet(); ++set) {
      if (set == 2) listed = main.Fetch(&log);
    }
  }
  const bool finished = call.Finish();
  (void)main.ResetStatement(&log, false);  // the next user resets a statement left dirty
  return finished && listed;
}

UserBootstrapHooks StandInUserBootstrapHooks(AppContext& context, Database& main) {
  UserBootstrapHooks hooks;
  hooks.hash_passwords = [](NSquemot::GeneralLog& /*log*/, Database& /*main*/, Database& /*archive*/) { return true; };
  hooks.reload_key_counters = [&context](NSquemot::GeneralLog& log, Database& database) {
    return context.ReloadKeyCounters(log, database, true);
  };
  hooks.load_users = [&context, &main](NSquemot::GeneralLog& log) {
    const ArrayDefinition* users = context.references().Array(ReferencedArray::kUsersArea);
    return users != nullptr && ReadListedUsers(log, main, !users->IsTypeRoot());
  };
  return hooks;
}

}  // namespace vantorel
