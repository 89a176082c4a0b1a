#pragma once
// PostgreSQL refuses to change the type of a column that a view reads, even
// to widen a varchar. The array generation records the tables whose columns
// it retypes (RoleCatalog::RecordRetypedTable); this step queues, into the
// drops of that database (which run before any column change), a
// "DROP VIEW IF EXISTS" of every view that reads such a table, directly or
// through another view, the readers before the views they read. The
// generators of those views then queue them again as new views with their
// grants (RoleCatalog::IsViewDropped).
//
// Only views some generator makes are dropped: when a view the database
// holds and no generator makes reads a retyped table (or a dropped view),
// nothing is dropped in that database, the column change fails at install
// with the server's message, and no view is lost that the pass would not
// create again. SQL Server retypes under its views: nothing is done there.
#include <span>
#include <string>

namespace vantorel {

class ExistingSchema;
class RoleCatalog;

// Runs after every array of every type is generated and before any view is
// queued. `main_views` and `archive_views` are the names (as the snapshots
// hold them) of every view the generators make in each database.
void QueueViewRebuilds(RoleCatalog& catalog, const ExistingSchema& main_snapshot,
                       const ExistingSchema& archive_snapshot, std::span<const std::u16string> main_views,
                       std::span<const std::u16string> archive_views);

}  // namespace vantorel
