#pragma once
// The MIME table (tblmimes: extension -> content type) as the server's MIME
// table reads and writes it: prgetmimes (every pair, ordered by type),
// prgetmime (one extension), praddmime (stores a pair: replaces the type of
// an existing extension, else inserts) and prdelmime. Extensions compare as
// SQL Server's case-insensitive collation compares them, on PostgreSQL
// through the expression index on lower(ext).
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

bool GenerateMimeProcedures(ProcedureWriter& writer);

// prgetmimes() -> rows (ext, mime).
const RoutineDescriptor& GetMimesRoutine();
// prgetmime(ext) -> rows (mime_ext, mime).
const RoutineDescriptor& GetMimeRoutine();
// praddmime(ext, mime) -> status.
const RoutineDescriptor& AddMimeRoutine();
// prdelmime(ext) -> status.
const RoutineDescriptor& DeleteMimeRoutine();

}  // namespace vantorel
