#include "server/app_context/app_context_seams.h"

namespace vantorel {

AppContextSeams StandInAppContextSeams() {
  AppContextSeams seams;
  // No allocator can be refilled before subsystem 4's allocator exists.
  seams.load_free_numbers = [](DataFieldDefinition& /*field*/, NSquemot::GeneralLog& /*log*/, Database& /*database*/) {
    return true;
  };
  // No run-action thread is ever started yet.
  seams.reap_action_threads = [](AppContext& /*context*/) { return true; };
  return seams;
}

}  // namespace vantorel
