#pragma once
// Queues the row procedures of an array (row_procedure_texts.h) into the
// node's procedure lists, each compared with its database's snapshot
// (SyncProcedure, no grant: the instance's own login calls them):
// - the main pr_ when the node has procedure columns, otherwise its drop
//   (kept on a forced rebuild);
// - the main ps_ and pn_ and the archive ps_ when role 1 has the node and
//   the node has procedure columns (without one their texts would not be
//   valid SQL), otherwise the drops of all three;
// - the archive pr_ always.
// A meta node gets none. Each database gets the texts of its dialect.
#include <cstdint>

#include "definitions/arrays/row_procedure_texts.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ArrayDefinition;
class ExistingSchema;

// The procedure and archive columns of the array, with the T-SQL type names
// of `dialect`.
RowProcedureInputs ArrayRowProcedureInputs(const ArrayDefinition& array, uint8_t dialect);

// The descriptors the document store calls the array's row routines
// through.
RowRoutines ArrayRowRoutines(const ArrayDefinition& array);

// False, with nothing queued, when a PostgreSQL twin cannot take a column's
// name as its parameter or result name (a key word the server reserves, a
// name the routine convention keeps for itself, or a result column named
// like a parameter): logged with 1000905, detail "table.column". `changed`
// is set when anything was queued, never cleared.
[[nodiscard]] bool GenerateArrayRowProcedures(ArrayDefinition& array, NSquemot::GeneralLog& log,
                                              const ExistingSchema& main_snapshot,
                                              const ExistingSchema& archive_snapshot, bool forced_rebuild,
                                              bool& changed);

}  // namespace vantorel
