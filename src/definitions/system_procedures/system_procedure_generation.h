#pragma once
// Writes the system procedures of the main and the archive database at every
// schema check and queues each through SyncProcedure into the procedure list
// of its database in the role catalogue's install script: a procedure whose
// stored text is the same is left alone, one with another text is redefined,
// a missing one is created. On SQL Server the three logon procedures a
// connection calls for itself (praddlogon, prdellogon, prdellogonex) are
// granted to public when created; on PostgreSQL no system procedure is
// granted, and the instance's login, which owns them, alone executes them.
//
// Each answers false when a name the definitions give may not stand in a
// text (logged with 1000980 or 1000981); what was queued before stays.
// `changed` is set when anything was queued, never cleared.
#include "database/ddl/sql_statement_list.h"

namespace vantorel {

class ExistingSchema;
class RoleCatalog;
class SystemTableSet;

// Every main-database family in its fixed order, the drop of prgetaddroles
// when no field is mapped to add_role any more, then the performance
// procedures of the main database.
[[nodiscard]] bool GenerateSystemProcedures(RoleCatalog& catalog, const SystemTableSet& set,
                                            const ExistingSchema& main_snapshot, bool& changed);

// The archive database's procedures (its prchngpwd and prgetpwd first), then
// its performance procedures.
[[nodiscard]] bool GenerateArchiveProcedures(RoleCatalog& catalog, const SystemTableSet& set,
                                             const ExistingSchema& archive_snapshot, bool& changed);

// prperfread, prperfwrite and prperfdel of one database into `procedures`.
[[nodiscard]] bool GeneratePerformanceProcedures(RoleCatalog& catalog, const SystemTableSet& set,
                                                 const ExistingSchema& snapshot, SqlStatementList& procedures,
                                                 bool& changed);

}  // namespace vantorel
