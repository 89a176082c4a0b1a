#pragma once
// The logon registry of tbllogons: praddlogon registers a connection's
// server process id with its logon token and user, prdellogon and
// prdellogonex remove one row when the token matches, prdellogons empties
// the table. On SQL Server the first three are granted to public, since
// every connection registers itself; on PostgreSQL the instance's login
// registers a role connection by the backend id that connection read, and
// nobody else may call them. The twins keep the argument lists of the
// descriptors in database/logon/logon_routines.h.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// praddlogon, prdellogon, prdellogonex, prdellogons.
bool GenerateLogonProcedures(ProcedureWriter& writer);

}  // namespace vantorel
