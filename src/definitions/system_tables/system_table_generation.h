#pragma once
// Compares the system tables with the main and the archive database and
// queues what differs into the install script of the role catalogue.
namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ExistingSchema;
class RoleCatalog;
class SystemTableSet;

// Checks every declaration of `set` (tblperftest in the dialect of either
// database) with SqlTableDef::CheckDefinition; the first that fails is
// logged (1000980, 1000981 or 1000982, naming it) and the answer is false
// with nothing queued. Otherwise synchronises the tables in the comparison
// order, the main ones against `main_snapshot` into the catalogue's main
// lists, then tblscanfile and tblperftest (switched to the archive's
// dialect) against `archive_snapshot` into its archive lists, and on
// PostgreSQL queues the case-insensitive indexes the main snapshot lacks.
// `changed` is set when anything was queued, never cleared.
[[nodiscard]] bool GenerateSystemTables(NSquemot::GeneralLog* log, SystemTableSet& set, ExistingSchema& main_snapshot,
                                        ExistingSchema& archive_snapshot, RoleCatalog& catalog, bool& changed);

}  // namespace vantorel
