#pragma once
// Registrations: stored deferred requests that a caller redeems by their
// code (praddreg, prfindreg, prtestreg, prdecreg, prloginreg, prdelreg,
// prdelregs, prgetreg), kept in tblregister. A registration is valid while
// it is not deleted (deldt NULL), not expired (till NULL or later than now)
// and has uses left (cnt NULL or above 0).
//
// prfindreg reads and consumes a use under a row lock, so two callers
// redeeming a one-use registration at once see it valid exactly once.
//
// prgetreg matches typ with a LIKE pattern. SQL Server's LIKE knows no
// escape character but does know the classes "[...]"; PostgreSQL's ILIKE has
// no classes, so its twin matches with ILIKE ... ESCAPE '' (backslash is an
// ordinary character, as on SQL Server) and refuses a pattern holding "["
// with SQLSTATE 0A000 and the message "prgetreg: a [...] class in the type
// pattern is not supported" rather than match it differently.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// The registration procedures in their order; with register_dispose_requests
// a queued prdelregs is followed by the UPDATE that clears the requests of
// registrations deleted before.
bool GenerateRegistrationProcedures(ProcedureWriter& writer);

// The descriptors the callers bind.
// praddreg(ref, uid, typ, cnt, till, pars, resp, optrol, req, denypage,
// login, what, resp_red, deny_red, impersonate) with a status (-1: the code
// exists).
const RoutineDescriptor& AddRegistrationRoutine();
// prfindreg(ref) with a status: one set, the registration's row with its
// validity before the use was consumed.
const RoutineDescriptor& FindRegistrationRoutine();
// prtestreg(ref): rows of uid.
const RoutineDescriptor& RegistrationOwnerRoutine();
// prdecreg(ref), prloginreg(ref, login), prdelreg(ref), prdelregs(del):
// status only.
const RoutineDescriptor& GiveBackRegistrationUseRoutine();
const RoutineDescriptor& RegistrationLoginRoutine();
const RoutineDescriptor& DeleteRegistrationRoutine();
const RoutineDescriptor& DeleteSpentRegistrationsRoutine();
// prgetreg(ref, uid, typ, deld, what): the rows of the registrations.
const RoutineDescriptor& ListRegistrationsRoutine();

// The statement behind prdelregs under register_dispose_requests, SQL Server
// form ("dbo." + table) or PostgreSQL form.
std::u16string DisposeRequestsText(std::u16string_view table, bool postgres);

}  // namespace vantorel
