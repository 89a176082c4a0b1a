#include "database/statements/statement_release.h"

#include "database/routines/routine_call.h"

namespace vantorel {

void ReleaseStatement(Database& database, GeneralLog* log) {
  if (!database.UnbindCols(log) || !database.ResetParams(log) || !database.CloseCursor(log)) {
    (void)database.ResetStatement(log, false);  // logged on failure
  }
}

bool AbandonRoutineCall(RoutineCall& call, Database& database, GeneralLog* log) {
  (void)call.Finish();                        // after a failure it only rolls back and resets
  (void)database.ResetStatement(log, false);  // already failing; a failed reset is logged
  return false;
}

}  // namespace vantorel
