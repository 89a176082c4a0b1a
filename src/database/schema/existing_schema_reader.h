#pragma once
// Reading the schema snapshot of a connection's database.
#include "database/database.h"
#include "database/schema/existing_schema.h"

namespace vantorel {

// Copies the connection's dialect into `schema` and reads it with that
// dialect's reader (no other dialect is read). Each set is one count query
// and one block fetch; a failed step is logged where it happens and leaves
// the sets read so far in `schema` for the caller to clear.
[[nodiscard]] bool ReadSchema(Database& db, GeneralLog* log, ExistingSchema& schema);

}  // namespace vantorel
