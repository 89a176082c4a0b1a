#pragma once
// The general-purpose locks of tbllocks: a lock is a (number, text) pair held
// by one user until an expiry or, without one, until it is released.
// prlockstatus reads the live lock of a pair; prlock takes or renews one and
// prunlock releases one, both answering their own codes: 1 taken or
// released, 2 renewed (prunlock: no such lock), 3 held by another user, 0
// when a statement failed. Every call of either purges the expired locks
// first; nothing else sweeps them.
//
// On PostgreSQL the pair's text is compared case-insensitively, as SQL
// Server's collation compares it, and a unique index on (id, lower(string))
// keeps "Doc" and "doc" from being held at once: of two callers taking one
// lock at the same moment the second meets that index and gets 0.
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prlockstatus(id bigint, string VC(200)): status, one set (userid, until).
const RoutineDescriptor& LockStatusRoutine();
// prlock(userid, id bigint, string VC(200), till int seconds or NULL).
const RoutineDescriptor& LockRoutine();
// prunlock(userid bigint or NULL for whoever holds it, id, string).
const RoutineDescriptor& UnlockRoutine();

// Queues prlockstatus, prlock and prunlock.; answers whether anything was queued.
bool GenerateLockProcedures(ProcedureWriter& writer);

}  // namespace vantorel
