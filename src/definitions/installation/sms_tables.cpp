#include "definitions/installation/sms_tables.h"

namespace vantorel {

bool DeclareSmsTables(const ExistingSchema& /*main_snapshot*/, MainSchemaLists& /*lists*/) { return false; }

}  // namespace vantorel
