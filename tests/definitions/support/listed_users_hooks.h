#pragma once
// Bootstrap hooks for tests below the user manager: the users count as
// loaded when prgetusers lists at least one, passwords need no conversion
// and the allocators no refill.
#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/installation/user_bootstrap.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/system_procedures/user_procedures.h"

namespace vantorel::test_support {

// Whether prgetusers of `main` lists a user (its third set has a row).
inline bool ListsUsers(NSquemot::GeneralLog& log, Database& main, bool rows) {
  RoutineCall call(main, &log, UserListRoutine(rows));
  bool listed = false;
  if (call.Start(nullptr, {})) {
    for (int set = 0; set < 3 && call.NextSet(); ++set) {
      if (set == 2) listed = main.Fetch(&log);
    }
  }
  const bool finished = call.Finish();
  (void)main.ResetStatement(&log, false);
  return finished && listed;
}

// `main` must outlive the hooks.
inline UserBootstrapHooks ListedUsersHooks(const DefinitionContext& context, Database& main) {
  UserBootstrapHooks hooks;
  hooks.hash_passwords = [](NSquemot::GeneralLog&, Database&, Database&) { return true; };
  hooks.reload_key_counters = [](NSquemot::GeneralLog&, Database&) { return true; };
  hooks.load_users = [&context, &main](NSquemot::GeneralLog& log) {
    const ArrayDefinition* users = context.references().Array(ReferencedArray::kUsersArea);
    return users != nullptr && ListsUsers(log, main, !users->IsTypeRoot());
  };
  return hooks;
}

}  // namespace vantorel::test_support
