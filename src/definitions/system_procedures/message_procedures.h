#pragma once
// Internal messages from one user (or the system) to another, kept in the
// messages table until the recipient's client collects them: prgetmessages
// (the recipient's undelivered messages by id), praddmsg, prconfirmmsg
// (marks one delivered).
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

bool GenerateMessageProcedures(ProcedureWriter& writer);

// prgetmessages(recipient) -> rows (id, sender, type, submit, msg, data,
// avoidjoin).
const RoutineDescriptor& UndeliveredMessagesRoutine();
// praddmsg(id, sender, recipient, type, submit, msg, data, avoidjoin) ->
// status.
const RoutineDescriptor& AddMessageRoutine();
// prconfirmmsg(id, delivered) -> status.
const RoutineDescriptor& ConfirmMessageRoutine();

}  // namespace vantorel
