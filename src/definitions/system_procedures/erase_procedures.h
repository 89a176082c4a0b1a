#pragma once
// The erase protocol: when document content is erased for good, which
// operation erased which documents, rows and fields, keeping of each erased
// value only its digest. The chain is filled from the top, each level with
// the identity the level above answered in its OUTPUT parameter:
// pradderase (the operation), pradderasedoc (a document), pradderasearray (a
// row of its tables), pradderasefield (a field value, its digest stored once
// in tblerasedhash).
//
// The digest is the caller's upper-case hexadecimal text, so it is compared
// exactly, as the unique index on tblerasedhash.hash compares it. Two calls
// adding one new digest at once may both miss it; the second insert then
// fails on that index and the call answers the error.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

bool GenerateEraseProcedures(ProcedureWriter& writer);

// pradderase(uid, note, erased, INOUT id) -> status.
const RoutineDescriptor& AddErasureRoutine();
// pradderasedoc(eid, doc, dkey, INOUT id) -> status.
const RoutineDescriptor& AddErasedDocumentRoutine();
// pradderasearray(did, arr, pkey, histid, xdsid, virtxdsid, INOUT id) ->
// status.
const RoutineDescriptor& AddErasedRowRoutine();
// pradderasefield(aid, field, xdsid, virtxdsid, hash) -> status.
const RoutineDescriptor& AddErasedFieldRoutine();

}  // namespace vantorel
