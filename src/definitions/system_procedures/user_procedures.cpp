#include "definitions/system_procedures/user_procedures.h"

#include "definitions/definition_context.h"
#include "definitions/definition_references.h"

namespace vantorel {

bool GenerateUserProcedures(ProcedureWriter& /*writer*/) { return false; }
bool GenerateAddRoleProcedures(ProcedureWriter& /*writer*/) { return false; }
bool GenerateSingleUserProcedures(ProcedureWriter& /*writer*/) { return false; }
bool GenerateArchivePasswordProcedures(ProcedureWriter& /*writer*/) { return false; }

bool HasAddRoleMapping(const DefinitionContext& context) {
  return context.references().Field(ReferencedField::kAddRole) != nullptr;
}

}  // namespace vantorel
