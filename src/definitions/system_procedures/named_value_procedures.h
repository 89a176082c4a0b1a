#pragma once
// Named values in tblhash: rows of a name, an identity and four values (a
// number, a bit, a time and a text). The reading, setting and deleting
// procedures act on every row that matches a name and an id, where a NULL
// name or id matches any: both NULL act on the whole table.
//
// On PostgreSQL the name is compared case-insensitively, as SQL Server's
// collation compares it.
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prgethash(name VC(64), id): status, one set (id, name, intvalue, bitvalue,
// dtvalue, strvalue).
const RoutineDescriptor& GetNamedValuesRoutine();
// praddhash(name, id OUTPUT, intvalue, bitvalue, dtvalue, strvalue
// VarChar(256)): status; id receives the new row's identity.
const RoutineDescriptor& AddNamedValueRoutine();
// prsethash(name, id, intvalue, bitvalue, dtvalue, strvalue): status.
const RoutineDescriptor& SetNamedValuesRoutine();
// prdelhash(name, id): status.
const RoutineDescriptor& DeleteNamedValuesRoutine();

// Queues prgethash, praddhash, prsethash and prdelhash.; answers whether anything was queued.
bool GenerateNamedValueProcedures(ProcedureWriter& writer);

}  // namespace vantorel
