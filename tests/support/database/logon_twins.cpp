/*
 * Prepares a database for logon tests: it creates the logon table, grants one login rights on it
 * and installs three routines whose bodies are built for that same table. The steps form one chain
 * that ends at the first failure, and nothing here undoes the steps before it.
 */
#include "logon_twins.h"

#include <string>

#include "database/ddl/sql_names.h"
#include "database/logon/logon_routine_bodies.h"
#include "database/logon/logon_routines.h"
#include "database/routines/routine_installer.h"

namespace vantorel::test_support {
namespace {

// The row of a connection: its backend id, its user and its logon key.
constexpr char16_t kCreateTable[] =
    u"CREATE TABLE IF NOT EXISTS public.tbllogons "
    u"(lid bigint NOT NULL PRIMARY KEY, uid bigint NOT NULL, pwd bigint NOT NULL)";

}  // namespace

bool InstallLogonTwins(Database& database, GeneralLog* log, std::u16string_view instance_login) {
  std::u16string grant = u"GRANT SELECT, INSERT, DELETE ON public.tbllogons TO ";
  AppendIdentifier(grant, instance_login, database.dialect());
  const uint8_t dialect = database.dialect();
  // The table comes first because the grant names it. IF NOT EXISTS lets a repeated call pass and
  // keep the rows already there.
  return database.ExecDirect(log, kCreateTable) && database.ExecDirect(log, grant.c_str()) &&
         InstallRoutine(database, log, AddLogonRoutine(dialect), u"", AddLogonStatements(u"tbllogons"),
                        instance_login) &&
         InstallRoutine(database, log, RemoveLogonRoutine(dialect), u"", RemoveLogonStatements(u"tbllogons"),
                        instance_login) &&
         InstallRoutine(database, log, RemoveAllLogonsRoutine(), u"", RemoveAllLogonsStatements(u"tbllogons"),
                        instance_login);
}

}  // namespace vantorel::test_support
