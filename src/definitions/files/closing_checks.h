#pragma once
// The checks that close the load of a definition directory: the built-in
// types after every history file, and once every file is read the
// registration and web-authentication tables, which any type may hold and a
// later type may complete.
#include "foundation/log/general_log.h"

namespace vantorel {

class DefinitionContext;

// Both built-in types (mail profiles and OAuth registrations) are loaded;
// otherwise 1000068 with "Mail" or "OAuth". False when one is missing.
[[nodiscard]] bool CheckBuiltInTypesLoaded(DefinitionContext& context, NSquemot::GeneralLog& log);
// The registration tables and their required fields are recorded (1000125),
// and their types are right, checked in a fixed order (1000126 with the first
// wrong field's name).
[[nodiscard]] bool CheckRegistrationTables(DefinitionContext& context, NSquemot::GeneralLog& log);
// The same for the web-authentication profiles (1000143, 1000155).
[[nodiscard]] bool CheckProfileTables(DefinitionContext& context, NSquemot::GeneralLog& log);

}  // namespace vantorel
