#pragma once
// The three routines of the logon table as the connection classes call them:
// praddlogon registers a connection's server process id with its logon key
// and user, prdellogonex removes one such row, prdellogons removes them all.
// Each answers a return status, 0 on success; praddlogon answers -1 when the
// id already has a row.
//
// On SQL Server the routine reads the caller's own id (@@SPID, a smallint)
// and hands it back through its OUTPUT parameter. On PostgreSQL backend ids
// are 32-bit integers, and the routine is called by the instance's own login
// on behalf of a role-account connection, so the id goes in through the same
// INOUT parameter.
#include <cstdint>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_descriptor.h"

namespace vantorel {

// praddlogon(pwd bigint, userid bigint, spid OUTPUT).
const RoutineDescriptor& AddLogonRoutine(uint8_t dialect);
// prdellogonex(lid, pwd bigint).
const RoutineDescriptor& RemoveLogonRoutine(uint8_t dialect);
// prdellogons().
const RoutineDescriptor& RemoveAllLogonsRoutine();

// Calls one of these routines on `database` and leaves its statement free
// for the next use. False, logged, when binding, the call or its transaction
// failed (the statement is then reset); `status` holds the return status
// after true.
[[nodiscard]] bool CallLogonRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
                                    int32_t* status, const std::vector<RoutineArgument>& arguments);

}  // namespace vantorel
