/*
 * Builds seams in which only load_free_numbers is filled; the other hooks stay empty, which their
 * users must test for.
 */
#include "server/app_context/app_context_seams.h"

#include "definitions/fields/data_field_definition.h"

namespace vantorel {

AppContextSeams StandInAppContextSeams() {
  AppContextSeams seams;
  seams.load_free_numbers = [](DataFieldDefinition& field, NSquemot::GeneralLog& log, Database& database) {
    return field.LoadFreeNumbers(log, database);
  };
  return seams;
}

}  // namespace vantorel
