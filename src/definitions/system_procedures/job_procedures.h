#pragma once
// The scheduled jobs of tbljobs and their run log tbljoblog: prloadjobs (the
// highest job id, then every live job with the status and time of its newest
// log row), praddjob, prdeljob (marks the job deleted, the row stays),
// prjobcount, praddjoblog and prdeljoblog (purges log rows older than a time).
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateJobProcedures(ProcedureWriter& writer);

const RoutineDescriptor& LoadJobsRoutine();
const RoutineDescriptor& AddJobRoutine();
const RoutineDescriptor& DeleteJobRoutine();
const RoutineDescriptor& JobCountRoutine();
const RoutineDescriptor& AddJobLogRoutine();
const RoutineDescriptor& DeleteJobLogRoutine();

}  // namespace vantorel
