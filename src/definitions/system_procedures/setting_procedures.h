#pragma once
// The stored settings of the settings table: prgetsetting (the user's own
// setting before the common one) and prsavesetting (insert, update or
// delete).
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateSettingProcedures(ProcedureWriter& writer);

}  // namespace vantorel
