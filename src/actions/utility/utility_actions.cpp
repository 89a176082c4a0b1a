/*
 * Binds the request names of the small utility actions to their handlers in the registry it is
 * given.
 */
#include "actions/utility/utility_actions.h"

#include "actions/log_entry_action.h"

namespace vantorel {

bool RegisterUtilityActions(ActionRegistry& registry) {
  bool registered = registry.Register(u"rand", &RunRandAction);
  // Register stands before `&& registered`, so it runs even after an earlier failure: one taken
  // name does not keep the later handlers out.
  registered = registry.Register(u"uuid", &RunUuidAction) && registered;
  registered = registry.Register(u"get-key", &RunGetKeyAction) && registered;
  registered = registry.Register(u"max-key", &RunMaxKeyAction) && registered;
  registered = registry.Register(u"get-temp", &RunGetTempAction) && registered;
  registered = registry.Register(u"set-temp", &RunSetTempAction) && registered;
  registered = registry.Register(u"log-entry", &RunLogEntryAction) && registered;
  registered = registry.Register(u"callstack", &RunCallStackAction) && registered;
  return registry.Register(u"mimes", &RunMimesAction) && registered;
}

}  // namespace vantorel
