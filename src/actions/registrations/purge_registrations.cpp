/*
 * Sweeps the registrations with one stored-procedure call, passing the retention time as a
 * nullable input and joining the call's outcome and the procedure's status in one result.
 */
#include "actions/registrations/purge_registrations.h"

#include <sql.h>
#include <sqlext.h>

#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/registration_procedures.h"

namespace vantorel {

bool PurgeRegistrations(Database& main, GeneralLog* log, int32_t realdel_seconds) {
  int32_t keep = realdel_seconds;
  // A negative setting keeps the deleted ones for good.
  SQLLEN keep_indicator = realdel_seconds < 0 ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof keep);
  int32_t status = 0;
  RoutineCall call(main, log, DeleteSpentRegistrationsRoutine());
  if (!call.Start(&status, {{&keep, 0, 0, &keep_indicator}})) return AbandonRoutineCall(call, main, log);
  // ODBC may deliver a procedure's return status only after all its result sets have been passed.
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStatement(main, log);
  return done && status == 0;
}

}  // namespace vantorel
