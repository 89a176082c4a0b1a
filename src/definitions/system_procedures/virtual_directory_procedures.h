#pragma once
// The virtual directories kept in the database: prgetvirts lists the rows of
// the built-in table rt_xishd of item type 'v' that are neither deleted nor
// archived, longest mapping path first, so that the first mapping matching
// a path is the most specific one. It is written only while virtuals_in_db
// is on and the definitions hold rt_xishd with every field it reads; a
// definition set without them would otherwise fail the whole install. A
// procedure written before stays untouched when it is no longer written.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

bool GenerateVirtualDirectoryProcedures(ProcedureWriter& writer);

// prgetvirts() -> rows of the fourteen sstprp_* columns as text and the
// length of the mapping path.
const RoutineDescriptor& VirtualDirectoriesRoutine();

}  // namespace vantorel
