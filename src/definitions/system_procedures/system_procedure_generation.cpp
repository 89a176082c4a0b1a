/*
 * Runs the tables of procedure families through a ProcedureWriter, one table per database, and
 * collects the result in `changed`. Main and archive each get a writer bound to their own schema
 * snapshot and routine list, so what is compared and queued for one never mixes with the other.
 * The families run first, then the writer's ok() is tested once for the whole batch, and the
 * performance procedures follow through a second writer. A failed ok() ends the run before the
 * performance step.
 */
#include "definitions/system_procedures/system_procedure_generation.h"

#include <array>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "definitions/definition_context.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/draft_procedures.h"
#include "definitions/system_procedures/erase_procedures.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "definitions/system_procedures/job_procedures.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "definitions/system_procedures/logon_procedures.h"
#include "definitions/system_procedures/mail_procedures.h"
#include "definitions/system_procedures/message_procedures.h"
#include "definitions/system_procedures/mime_procedures.h"
#include "definitions/system_procedures/named_value_procedures.h"
#include "definitions/system_procedures/oauth_client_procedures.h"
#include "definitions/system_procedures/performance_procedures.h"
#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_procedures/registration_procedures.h"
#include "definitions/system_procedures/setting_procedures.h"
#include "definitions/system_procedures/statistics_procedures.h"
#include "definitions/system_procedures/user_procedures.h"
#include "definitions/system_procedures/virtual_directory_procedures.h"
#include "definitions/system_procedures/web_authentication_procedures.h"

namespace vantorel {
namespace {

using FamilyGenerator = bool (*)(ProcedureWriter&);

// A family of the main database in the order of generation. A family whose
// procedures are not written yet keeps its place with no generator.
struct Family {
  std::u16string_view name;
  // Answers whether it queued anything, so false is no error; a failure is read from the writer's
  // ok() instead. Null marks a place that RunFamilies skips.
  FamilyGenerator generate;
};

// The size is fixed by hand: a surplus entry does not compile, while a missing one leaves a zeroed
// Family at the end, whose null generator is skipped silently. Change the 21 together with the
// list.
constexpr std::array<Family, 21> kMainFamilies = {{
    {u"users and passwords", GenerateUserProcedures},
    {u"erase protocol", GenerateEraseProcedures},
    {u"add-roles", GenerateAddRoleProcedures},
    {u"single user", GenerateSingleUserProcedures},
    {u"drafts", GenerateDraftProcedures},
    {u"locks", GenerateLockProcedures},
    {u"settings", GenerateSettingProcedures},
    {u"logons", GenerateLogonProcedures},
    {u"temporary files", GenerateTemporaryFileProcedures},
    {u"jobs", GenerateJobProcedures},
    {u"statistics", GenerateStatisticsProcedures},
    {u"user messages", GenerateMessageProcedures},
    {u"web authentication", GenerateWebAuthenticationProcedures},
    {u"virtual directories", GenerateVirtualDirectoryProcedures},
    {u"mail synchronisation", GenerateMailProcedures},
    {u"registrations", GenerateRegistrationProcedures},
    {u"named values", GenerateNamedValueProcedures},
    {u"stores and stored files", GenerateStoreProcedures},
    {u"performance records", GeneratePerformanceRecordProcedures},
    {u"MIME types", GenerateMimeProcedures},
    {u"OAuth clients", GenerateOAuthClientProcedures},
}};

// The archive database's families: its passwords, then the scan and
// stored-file procedures.
constexpr std::array<Family, 2> kArchiveFamilies = {{
    {u"passwords", GenerateArchivePasswordProcedures},
    {u"scans and stored files", GenerateScanProcedures},
}};

// Templated on the size so that both tables share one loop. A family that fails does not stop the
// later ones; the caller looks at the writer only after the loop.
template <std::size_t N>
void RunFamilies(const std::array<Family, N>& families, ProcedureWriter& writer) {
  for (const Family& family : families) {
    if (family.generate != nullptr) (void)family.generate(writer);  // writer.changed() gathers the answers
  }
}

}  // namespace

bool GenerateSystemProcedures(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& main_snapshot,
                              bool& changed) {
  const DefinitionContext& context = *catalog.owner();
  MainSchemaLists& lists = catalog.main_lists();
  ProcedureWriter writer(context, set, main_snapshot, lists.statements.routines);
  // Both lists must be attached before the families run, since the generators reach them only
  // through the writer. The archive's writer is given no list for post-install calls.
  writer.set_post_install_calls(&lists.post_install_calls);
  writer.set_indexes(&lists.statements.indexes);
  RunFamilies(kMainFamilies, writer);
  if (!writer.ok()) return false;
  if (writer.changed()) changed = true;
  // The one procedure that goes with its definition: without a field mapped
  // to add_role its result would name a column that is not there.
  const bool postgres = main_snapshot.dialect == kDialectPostgreSql;
  // The same test of the add_role mapping decides in GenerateAddRoleProcedures whether
  // prgetaddroles is written, so one run either writes or drops it, never both. The drop goes into
  // the list of drops, not of routines, and the && keeps DropProcedureIfExists from being called
  // while a mapping exists.
  if (!HasAddRoleMapping(context) && DropProcedureIfExists(postgres ? kAddRolesDropTextPostgres : kAddRolesDropText,
                                                           main_snapshot, lists.statements.drops)) {
    changed = true;
  }
  return GeneratePerformanceProcedures(catalog, set, main_snapshot, lists.statements.routines, changed);
}

bool GenerateArchiveProcedures(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& archive_snapshot,
                               bool& changed) {
  ArchiveSchemaLists& lists = catalog.archive_lists();
  ProcedureWriter writer(*catalog.owner(), set, archive_snapshot, lists.statements.routines);
  writer.set_indexes(&lists.statements.indexes);
  RunFamilies(kArchiveFamilies, writer);
  if (!writer.ok()) return false;
  if (writer.changed()) changed = true;
  return GeneratePerformanceProcedures(catalog, set, archive_snapshot, lists.statements.routines, changed);
}

bool GeneratePerformanceProcedures(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& snapshot,
                                   SqlStatementList& procedures, bool& changed) {
  // A fresh writer, so its ok() and changed() speak for the performance procedures alone. Setting
  // `changed` only to true keeps what the caller's families already reported.
  ProcedureWriter writer(*catalog.owner(), set, snapshot, procedures);
  (void)GeneratePerformanceScratchProcedures(writer);
  if (!writer.ok()) return false;
  if (writer.changed()) changed = true;
  return true;
}

}  // namespace vantorel
