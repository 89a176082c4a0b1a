/*
 * Queues the statements that bring the system tables of two databases in line with their
 * declarations. Control runs through a check, the main tables, the archive tables and last the
 * case-insensitive indexes. These steps share one table set, in which tblperftest changes dialect
 * along the way, so their order matters.
 */
#include "definitions/system_tables/system_table_generation.h"

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/sync/table_sync.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The table synchronisation writes names as they stand, so every
// declaration is checked before anything of the set is queued.
bool CheckDeclarations(NSquemot::GeneralLog* log, SystemTableSet& set, uint8_t main_dialect, uint8_t archive_dialect) {
  for (std::size_t i = 0; i < kSystemTableCount; ++i) {
    if (!set.Table(static_cast<SystemTable>(i)).CheckDefinition(log)) return false;
  }
  // The loop has checked tblperftest only in the dialect it came with; this pass adds the
  // archive's.
  set.SetPerfTestDialect(archive_dialect);
  const bool archive_form = set.Table(SystemTable::kPerfTest).CheckDefinition(log);
  // Restored even when the check failed, because the main comparison reads this same table object.
  set.SetPerfTestDialect(main_dialect);
  return archive_form;
}

bool SyncSystemTableInto(ArchiveSchemaLists& lists, SqlTableDef& table, ExistingSchema& snapshot) {
  SchemaStatementLists& statements = lists.statements;
  return SyncTable(statements.tables, statements.column_changes, statements.keys, statements.indexes, statements.drops,
                   table, snapshot, statements.drops);
}

}  // namespace

bool GenerateSystemTables(NSquemot::GeneralLog* log, SystemTableSet& set, ExistingSchema& main_snapshot,
                          ExistingSchema& archive_snapshot, RoleCatalog& catalog, bool& changed) {
  if (!CheckDeclarations(log, set, main_snapshot.dialect, archive_snapshot.dialect)) return false;

  MainSchemaLists& main_lists = catalog.main_lists();
  for (SystemTable table : kMainComparisonOrder) {
    if (SyncSystemTableInto(main_lists, set.Table(table), main_snapshot)) changed = true;
  }
  ArchiveSchemaLists& archive_lists = catalog.archive_lists();
  for (SystemTable table : kArchiveComparisonOrder) {
    // Nothing switches the dialect back, so the main comparison of this table must be finished by
    // now.
    if (table == SystemTable::kPerfTest) set.SetPerfTestDialect(archive_snapshot.dialect);
    if (SyncSystemTableInto(archive_lists, set.Table(table), archive_snapshot)) changed = true;
  }
  // The list is empty on SQL Server, so the loop can write PostgreSQL syntax without asking for
  // the dialect.
  for (const CaseInsensitiveIndex& index : set.CaseInsensitiveIndexes()) {
    // The scan table lives in the archive database.
    const bool archived = index.table == SystemTable::kScanFile;
    const std::u16string& table_name = set.Name(index.table);
    // Only the name is looked up: an existing index of this name with other columns stays as it
    // is.
    if ((archived ? archive_snapshot : main_snapshot).HasIndexNamed(table_name, index.name)) continue;
    std::u16string text = index.unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ";
    text.append(index.name).append(u" ON ");
    // Columns may hold expressions, so they are appended as given, unlike the table name.
    AppendIdentifier(text, table_name, kDialectPostgreSql);
    text.push_back(u'(');
    text.append(index.columns).push_back(u')');
    (archived ? archive_lists.statements.indexes : main_lists.statements.indexes).Append(std::move(text));
    changed = true;
  }
  return true;
}

}  // namespace vantorel
