#include "server/app_context/app_context_seams.h"

#include "definitions/fields/data_field_definition.h"

namespace vantorel {

AppContextSeams StandInAppContextSeams() {
  AppContextSeams seams;
  seams.load_free_numbers = [](DataFieldDefinition& field, NSquemot::GeneralLog& log, Database& database) {
    return field.LoadFreeNumbers(log, database);
  };
  // No run-action thread is ever started yet.
  seams.reap_action_threads = [](AppContext& /*context*/) { return true; };
  return seams;
}

}  // namespace vantorel
