#pragma once
// The small actions that serve clients with values and state of their own:
// rand, uuid, get-key, max-key, get-temp, set-temp and mimes, and log-entry,
// which writes a client's line into the instance's log. (live belongs to the
// web server, which registers it.)
#include "actions/action_registry.h"

namespace vantorel {

// Registers the eight handlers; false when a name had a handler already.
[[nodiscard]] bool RegisterUtilityActions(ActionRegistry& registry);

void RunRandAction(ActionCall& call);
void RunUuidAction(ActionCall& call);
void RunGetKeyAction(ActionCall& call);
void RunMaxKeyAction(ActionCall& call);
void RunGetTempAction(ActionCall& call);
void RunSetTempAction(ActionCall& call);
void RunMimesAction(ActionCall& call);

}  // namespace vantorel
