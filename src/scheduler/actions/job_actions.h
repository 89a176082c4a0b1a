#pragma once
// The actions that add jobs to the instance's schedule (the ten do- actions),
// delete them (every name beginning "undo") and list them (job-list). The
// composition root registers them with the scheduler they work on.
#include "actions/action_registry.h"

namespace vantorel {

class JobScheduler;

// Registers the do- actions, undo and job-list on `scheduler`, which
// outlives the registry's use; false when a name had a handler already.
[[nodiscard]] bool RegisterSchedulerActions(ActionRegistry& registry, JobScheduler& scheduler);

}  // namespace vantorel
