#pragma once
// The saved drafts of the drafts table: one draft per user and key, holding
// the document's XML, its type (kept from the first save), two labels and
// the time of the last save.
//
// On PostgreSQL the key is compared case-insensitively, as SQL Server's
// collation compares it, with a unique index on (lower(dkey), userid).
// prgetdraftslist answers the one text column of SQL Server's FOR XML RAW:
// a "row" element per draft with the attributes user, dkey, label, type,
// tplabel and update (NULL ones left out, times in the ISO form), and no row
// when the user has none.
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prgetdraftslist(userid): one set, the list's XML.
const RoutineDescriptor& DraftListRoutine();
// prgetdraft(userid, dkey VC(32)): one set (clxml), at most one row.
const RoutineDescriptor& GetDraftRoutine();
// prsavedraft(userid, type VC(256), dkey VC(32), label VC(256),
// tplabel VC(256), clxml TX): status.
const RoutineDescriptor& SaveDraftRoutine();
// prdeldraft(userid, dkey VC(32)): 1 when the delete raised no error, else 0.
const RoutineDescriptor& DeleteDraftRoutine();

// Queues prgetdraftslist, prgetdraft, prsavedraft and prdeldraft.; answers whether anything was queued.
bool GenerateDraftProcedures(ProcedureWriter& writer);

}  // namespace vantorel
