// One schema check's generation: what every generator queues against the
// snapshots of the main and the archive database.
#include <memory>
#include <string>
#include <vector>

#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema.h"
#include "database/sync/table_sync.h"
#include "definitions/arrays/role_views.h"
#include "definitions/arrays/view_rebuilds.h"
#include "definitions/definition_context.h"
#include "definitions/document_procedures/document_reference_index.h"
#include "definitions/installation/sms_tables.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_procedures/system_procedure_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// Main and archive lists take the same path here, the main lists binding to the archive type. The
// drops list fills two parameters of SyncTable, so whatever goes into either ends in the one list
// that InstallSchema runs before the phases, column changes and tables.
bool SyncInto(ArchiveSchemaLists& lists, SqlTableDef& table, ExistingSchema& snapshot) {
  SchemaStatementLists& statements = lists.statements;
  return SyncTable(statements.tables, statements.column_changes, statements.keys, statements.indexes, statements.drops,
                   table, snapshot, statements.drops);
}

}  // namespace

// A false answer has two causes: the definition failed its check, or SyncTable itself answered
// false. Only table_refused_ tells them apart; it stays set until the next GenerateSchema starts,
// so a refusal is not lost when the caller goes on to further tables.
bool DefinitionContext::SyncMainTable(SqlTableDef& table, ExistingSchema& main_snapshot) {
  if (!table.CheckDefinition(&log_)) {
    table_refused_ = true;
    return false;
  }
  return SyncInto(role_catalog().main_lists(), table, main_snapshot);
}

// The flag is shared with the main tables, so one refused archive table fails the check of both
// databases.
bool DefinitionContext::SyncArchiveTable(SqlTableDef& table, ExistingSchema& archive_snapshot) {
  if (!table.CheckDefinition(&log_)) {
    table_refused_ = true;
    return false;
  }
  return SyncInto(role_catalog().archive_lists(), table, archive_snapshot);
}

// This function raises `changed` but does not reset it, so the caller passes it in as false. After
// a false return the lists may hold part of a script, which PrepareDatabase then frees.
bool DefinitionContext::GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                       ExistingSchema& archive_snapshot, bool& changed) {
  table_refused_ = false;
  RoleCatalog& catalog = role_catalog();
  // Every view some generator makes, for the drops a column retype needs.
  std::vector<std::u16string> main_views = SystemViewNames(false, main_snapshot.dialect);

  // 1. The document types, each with its nodes and arrays.
  const DocumentReferenceIndex references(document_types());
  for (DocumentType* type : document_types()) {
    if (!type->GenerateDocumentProcedures(log, main_snapshot, archive_snapshot, changed, &references)) return false;
    for (auto& [id, node] : type->nodes_by_id) {
      const auto* array = dynamic_cast<const ArrayDefinition*>(node);
      if (array == nullptr) continue;
      for (std::u16string& name : ArrayRoleViewNames(*array, main_snapshot.dialect)) main_views.push_back(name);
    }
  }

  // 2. The system tables.
  const std::unique_ptr<SystemTableSet> set =
      BuildSystemTableSet(main_snapshot, archive_snapshot, SystemTableOptionsOf(settings()),
                          UsersTableOf(*this).value_or(UsersTableName{}));
  if (!GenerateSystemTables(&log, *set, main_snapshot, archive_snapshot, catalog, changed)) return false;

  // A retype drops the views that read the table before any view is queued;
  // the role views among them are queued again at once.
  QueueViewRebuilds(catalog, main_snapshot, archive_snapshot, main_views,
                    SystemViewNames(true, archive_snapshot.dialect));
  RequeueDroppedRoleViews(*this, log, main_snapshot, changed);

  // 3. Views, system procedures, functions, then the SMS store.
  const std::u16string& group = login_group_;
  // The first generator that fails ends the chain, and the later ones queue nothing.
  if (!GenerateMainViews(catalog, *set, main_snapshot, group, changed) ||
      !GenerateArchiveViews(catalog, *set, archive_snapshot, group, changed) ||
      !GenerateSystemProcedures(catalog, *set, main_snapshot, changed) ||
      !GenerateArchiveProcedures(catalog, *set, archive_snapshot, changed) ||
      !GenerateSqlFunctions(catalog, *set, main_snapshot, group, changed)) {
    return false;
  }
  if (DeclareSmsTables(main_snapshot, catalog.main_lists())) changed = true;
  // A refused table did not stop the generators above; it fails the check here, before a script
  // without that table can be installed.
  return !table_refused_;
}

// Runs before a check, so that statements of an earlier one are not installed again, and after an
// installation. When asyncupdate postpones the script, PrepareDatabase leaves this call out,
// because the lists are the script.
void DefinitionContext::FreeSchemaLists() {
  role_catalog().Clear();
  for (DocumentType* type : document_types()) {
    if (type->settings) type->settings->schema_lists.Clear();
    if (type->root_array) type->root_array->ClearRoleSettingsTree();
  }
}

}  // namespace vantorel
