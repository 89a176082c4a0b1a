#pragma once
// The named values of tblhash: prgethash, praddhash (the new id through
// its output), prsethash and prdelhash, all selecting by an optional name
// and an optional id.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateNamedValueProcedures(ProcedureWriter& writer);

}  // namespace vantorel
