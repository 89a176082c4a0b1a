#include "definitions/system_procedures/setting_procedures.h"

namespace vantorel {

// Not written yet: the family's slot in the order queues nothing.
bool GenerateSettingProcedures(ProcedureWriter& /*writer*/) { return false; }

}  // namespace vantorel
