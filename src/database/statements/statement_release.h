#pragma once
// Letting a statement go after a call, whatever happened during it.
#include "database/database.h"

namespace vantorel {

class RoutineCall;

// Lets the statement go of the caller's bound buffers, parameters and
// results; a statement that cannot be cleaned so is reset (a failed reset is
// logged).
void ReleaseStatement(Database& database, GeneralLog* log);

// Ends a call that failed: the call rolls its own transaction back and the
// statement is reset. Always false, for the caller to answer.
bool AbandonRoutineCall(RoutineCall& call, Database& database, GeneralLog* log);

}  // namespace vantorel
