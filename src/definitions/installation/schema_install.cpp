// The installation of one schema check's script: the role logins' access,
// the lists of both databases and the types' phases in their fixed order,
// the key-0 check and the post-install calls.
#include <string>

#include "database/admin/database_admin.h"
#include "database/database.h"
#include "database/ddl/sql_names.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/installation/installation_messages.h"
#include "definitions/installation/key_zero_rows.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/file_store_procedures.h"

namespace vantorel {
namespace {

// Each statement on its own; the first failure (reported by ExecDirect with
// the statement's text) ends the run.
bool Run(NSquemot::GeneralLog& log, Database& database, const SqlStatementList& list) {
  for (const std::u16string& text : list) {
    if (!database.ExecDirect(&log, text.c_str()) || !database.CloseCursor(&log)) return false;
  }
  return true;
}

bool Phase(NSquemot::GeneralLog& log, const std::vector<DocumentType*>& types, Database& main, Database& archive,
           int phase) {
  for (DocumentType* type : types) {
    if (!type->RunSchemaPhase(log, main, archive, phase)) return false;
  }
  return true;
}

// Each procedure named in `names`, called once with the text of its
// descriptor; a status other than 0 fails the call.
bool CallPostInstall(NSquemot::GeneralLog& log, Database& database, const SqlStatementList& names) {
  for (const std::u16string& name : names) {
    const RoutineDescriptor* routine = FileStoreRoutine(name);
    if (routine == nullptr) {
      (void)log.LogWide(kMsgInstallFailed, name);
      return false;
    }
    int32_t status = 0;
    bool called = false;
    {
      RoutineCall call(database, &log, *routine);
      const bool started = call.Start(routine->has_status ? &status : nullptr, {});
      called = call.Finish() && started;
    }
    (void)database.ResetStatement(&log, false);  // the next statement resets one left dirty
    if (!called || status != 0) return false;
  }
  return true;
}

}  // namespace

bool DefinitionContext::InstallSchema(NSquemot::GeneralLog& log, Database& main, Database& archive) {
  if (preparation_host_ == nullptr) return false;
  MainSchemaLists& m = role_catalog().main_lists();
  ArchiveSchemaLists& a = role_catalog().archive_lists();
  const std::vector<DocumentType*>& types = document_types();

  // 1. The role logins may use the main database.
  const std::u16string database_name = preparation_host_->MainDatabase().name;
  for (uint16_t role = 1; role <= role_count(); ++role) {
    RoleLogin login;
    if (!preparation_host_->RoleLoginOf(role, login)) return false;
    bool granted = false;
    if (main.dialect() == kDialectSqlServer) {
      granted = GrantLoginAccess(main, &log, login.name, database_name);
    } else if (main.dialect() == kDialectPostgreSql) {
      granted = GrantConnectPrivilege(main, &log, login.name, database_name);
    }
    if (!granted) return false;
  }

  // 2.-10. The lists and phases.
  const auto phase = [&](int number) { return Phase(log, types, main, archive, number); };
  if (!Run(log, main, m.statements.drops) || !Run(log, archive, a.statements.drops) || !phase(1) || !phase(2) ||
      !Run(log, main, m.statements.column_changes) || !Run(log, archive, a.statements.column_changes) ||
      !Run(log, main, m.statements.tables) || !Run(log, archive, a.statements.tables) || !phase(4) || !phase(3) ||
      !phase(5) || !phase(6) || !Run(log, main, m.statements.keys) || !Run(log, archive, a.statements.keys) ||
      !Run(log, main, m.statements.indexes) || !Run(log, archive, a.statements.indexes) || !phase(7) ||
      !Run(log, main, m.functions) || !Run(log, main, m.statements.routines) ||
      !Run(log, archive, a.statements.routines) || !Run(log, main, m.views) || !Run(log, archive, a.views) ||
      !phase(9) || !phase(10)) {
    return false;
  }

  // 11. The key-0 rows, once.
  if (references().Array(ReferencedArray::kUsersArea) != nullptr) {
    int64_t count = 0;
    if (!CountKeyZeroUsers(log, main, *this, count)) return false;
    if (count == 0 && !SeedKeyZeroRows(log, main, archive)) {
      (void)log.LogText(kMsgSystemUserNotCreated, nullptr);
      return false;
    }
  }

  // 12. The post-install calls.
  return CallPostInstall(log, main, m.post_install_calls) && CallPostInstall(log, archive, a.post_install_calls);
}

}  // namespace vantorel
