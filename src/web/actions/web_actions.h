#pragma once
// The actions whose work belongs to the web server. The composition root
// registers them when it builds the instance.
#include "actions/action_registry.h"

namespace vantorel {

// Registers live; false when it had a handler already.
[[nodiscard]] bool RegisterWebActions(ActionRegistry& registry);

// live: asks for the caller's connection to become a LIVE connection once
// the reply is sent.
void RunLiveAction(ActionCall& call);

}  // namespace vantorel
