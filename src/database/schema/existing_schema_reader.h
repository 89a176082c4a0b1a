#pragma once
// Reading the schema snapshot of a connection's database.
#include "database/database.h"
#include "database/schema/existing_schema.h"

namespace vantorel {

// Copies the connection's dialect into `schema` and reads it with that
// dialect's reader (no other dialect is read). Each set is one count query
// and one block fetch, except PostgreSQL's view texts, which are read a
// bounded number of views per statement (each statement locks the views it
// reads), so the connection must be in autocommit for the locks to go
// between them. A failed step is logged where it happens and leaves the sets
// read so far in `schema` for the caller to clear.
[[nodiscard]] bool ReadSchema(Database& db, GeneralLog* log, ExistingSchema& schema);

}  // namespace vantorel
