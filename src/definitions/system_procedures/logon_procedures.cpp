#include "definitions/system_procedures/logon_procedures.h"

namespace vantorel {

bool GenerateLogonProcedures(ProcedureWriter& /*writer*/) { return false; }

}  // namespace vantorel
