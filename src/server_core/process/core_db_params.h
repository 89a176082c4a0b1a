#pragma once
// The two process-wide connection records of the core database that all
// instances share. Process initialisation puts the command-line account into
// both; a connection writes what it learns back into them. An instance
// connection without a DSN of its own falls back to one of them.
#include "database/odbc/db_connect_params.h"

namespace vantorel {

// DSN "vantorel", database "vantorelCore".
DbConnectParams& CoreDbParams();
// DSN "vantorel" without a database: reaches the server's system database,
// where the core database is created.
DbConnectParams& CoreServerParams();

}  // namespace vantorel
