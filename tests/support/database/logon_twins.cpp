#include "logon_twins.h"

#include <string>

#include "database/ddl/sql_names.h"
#include "database/logon/logon_routines.h"
#include "database/routines/routine_installer.h"

namespace vantorel::test_support {
namespace {

// The row of a connection: its backend id, its user and its logon key.
constexpr char16_t kCreateTable[] =
    u"CREATE TABLE IF NOT EXISTS public.tbllogons "
    u"(lid bigint NOT NULL PRIMARY KEY, uid bigint NOT NULL, pwd bigint NOT NULL)";

// A connection that already has a row keeps it and its user.
constexpr std::u16string_view kAddLogon =
    u"  IF EXISTS (SELECT 1 FROM tbllogons t WHERE t.lid = praddlogon.spid) THEN\n"
    u"    return_status := -1;\n"
    u"    RETURN;\n"
    u"  END IF;\n"
    u"  INSERT INTO tbllogons (lid, pwd, uid) VALUES (praddlogon.spid, praddlogon.pwd, praddlogon.userid);\n";

constexpr std::u16string_view kRemoveLogon =
    u"  DELETE FROM tbllogons t WHERE t.lid = prdellogonex.lid AND t.pwd = prdellogonex.pwd;\n";

constexpr std::u16string_view kRemoveAllLogons = u"  DELETE FROM tbllogons;\n";

}  // namespace

bool InstallLogonTwins(Database& database, GeneralLog* log, std::u16string_view instance_login) {
  std::u16string grant = u"GRANT SELECT, INSERT, DELETE ON public.tbllogons TO ";
  AppendIdentifier(grant, instance_login, database.dialect());
  const uint8_t dialect = database.dialect();
  return database.ExecDirect(log, kCreateTable) && database.ExecDirect(log, grant.c_str()) &&
         InstallRoutine(database, log, AddLogonRoutine(dialect), u"", kAddLogon, instance_login) &&
         InstallRoutine(database, log, RemoveLogonRoutine(dialect), u"", kRemoveLogon, instance_login) &&
         InstallRoutine(database, log, RemoveAllLogonsRoutine(), u"", kRemoveAllLogons, instance_login);
}

}  // namespace vantorel::test_support
