#pragma once
// The mail-synchronisation records: the active mail profiles with their
// folder settings (prgetprofiles), and per profile the state of every IMAP
// folder (tblmailfolds), every message seen (tblmailmsgs) and the actions
// taken on each (tblmailacts), so that the service resumes after a restart
// and never hands a message over twice.
#include <string_view>

#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateMailProcedures(ProcedureWriter& writer);

// The descriptor of one of the family's procedures by its name; a name of
// no procedure of the family is a fault of the caller (an empty descriptor).
const RoutineDescriptor& MailRoutine(std::u16string_view name);

}  // namespace vantorel
