#include "definitions/installation/user_bootstrap.h"

#include "database/database.h"
#include "database/logon/logon_removal.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/installation/key_zero_rows.h"
#include "definitions/system_procedures/user_procedures.h"

namespace vantorel {
namespace {

// Calls prhashash; `found` tells whether it answered the key-0 user's
// digest. False, logged, when the call failed.
bool HasStoredDigest(NSquemot::GeneralLog& log, Database& main, bool& found) {
  found = false;
  RoutineCall call(main, &log, StoredDigestRoutine());
  if (!call.Start(nullptr, {})) {
    (void)call.Finish();                     // after a failed Start it only rolls back and resets
    (void)main.ResetStatement(&log, false);  // already failing; a failed reset is logged
    return false;
  }
  if (call.NextSet()) found = main.Fetch(nullptr);
  const bool done = call.Finish();
  if (!main.ResetParams(&log) || !main.CloseCursor(&log)) (void)main.ResetStatement(&log, false);  // logged
  return done;
}

}  // namespace

bool DefinitionContext::BootstrapUsers(NSquemot::GeneralLog& log, Database& main, Database& archive) {
  const UserBootstrapHooks& hooks = user_bootstrap_hooks_;
  if (!hooks.hash_passwords || !hooks.reload_key_counters || !hooks.load_users) return false;
  // Without a stored digest of the key-0 user the stored passwords are plain
  // ones of an older database: convert them once.
  bool digest_stored = false;
  if (!HasStoredDigest(log, main, digest_stored)) return false;
  if (!digest_stored && !hooks.hash_passwords(log, main, archive)) return false;
  if (!hooks.reload_key_counters(log, main)) return false;
  if (!hooks.load_users(log)) {
    int64_t key_zero_rows = 0;
    if (!CountKeyZeroUsers(log, main, *this, key_zero_rows)) return false;
    // A users document that has its key-0 row is initialised, even when no
    // user could be loaded from it.
    if (key_zero_rows == 0) {
      if (!SeedKeyZeroRows(log, main, archive)) {
        (void)log.LogText(kMsgSystemUserNotCreated, nullptr);
        return false;
      }
      if (!hooks.load_users(log)) return false;
    }
  }
  if (!DeleteAllLogons(&log, main)) return false;
  SetStateBits(kStateReady);
  return true;
}

bool DefinitionContext::SeedKeyZeroRows(NSquemot::GeneralLog& log, Database& main, Database& archive) {
  return SeedKeyZeroRowsAt(*this, log, main, archive, LocalSeedTime());
}

}  // namespace vantorel
