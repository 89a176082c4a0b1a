#include "definitions/system_procedures/draft_procedures.h"

namespace vantorel {

// Not written yet: the family's slot in the order queues nothing.
bool GenerateDraftProcedures(ProcedureWriter& /*writer*/) { return false; }

}  // namespace vantorel
