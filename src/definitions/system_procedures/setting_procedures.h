#pragma once
// The stored settings of the settings table: XML by type, optionally bound
// to a table (tbid) and to a user. A user's own setting wins over the common
// one (user NULL) of the same type and table.
//
// On PostgreSQL the type is compared case-insensitively, as SQL Server's
// collation compares it, and the descending order of the user writes NULLS
// LAST, where SQL Server sorts NULL.
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prgetsetting(type VC(30), tbid, userid): one set (clxml), at most one row.
const RoutineDescriptor& GetSettingRoutine();
// prsavesetting(user, delete Bit, type VC(32), tbid, xml TX): status.
const RoutineDescriptor& SaveSettingRoutine();

// Queues prgetsetting and prsavesetting.; answers whether anything was queued.
bool GenerateSettingProcedures(ProcedureWriter& writer);

}  // namespace vantorel
