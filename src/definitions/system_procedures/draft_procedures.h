#pragma once
// The saved drafts of the drafts table: prgetdraftslist (a user's drafts
// as raw-row XML), prgetdraft, prsavedraft (insert or update, the type kept)
// and prdeldraft (1 when the delete raised no error, else 0).
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateDraftProcedures(ProcedureWriter& writer);

}  // namespace vantorel
