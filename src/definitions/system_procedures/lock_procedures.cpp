#include "definitions/system_procedures/lock_procedures.h"

namespace vantorel {

// Not written yet: the family's slot in the order queues nothing.
bool GenerateLockProcedures(ProcedureWriter& /*writer*/) { return false; }

}  // namespace vantorel
