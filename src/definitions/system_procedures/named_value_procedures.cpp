#include "definitions/system_procedures/named_value_procedures.h"

namespace vantorel {

// Not written yet: the family's slot in the order queues nothing.
bool GenerateNamedValueProcedures(ProcedureWriter& /*writer*/) { return false; }

}  // namespace vantorel
