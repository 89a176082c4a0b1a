#pragma once
// The general-purpose locks of tbllocks: prlockstatus (the live lock of an
// id and a string), prlock (takes or renews a lock, answering 0, 1, 2 or 3)
// and prunlock (releases one), each purging the expired locks first.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateLockProcedures(ProcedureWriter& writer);

}  // namespace vantorel
