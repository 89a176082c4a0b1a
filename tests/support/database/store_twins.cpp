/*
 * Sets up two small store tables and four routines with fixed bodies that work on them, all for
 * one grantee. Tables come first, then the rights on them, then the routines, and the first
 * failing step ends the chain with false.
 */
#include "store_twins.h"

#include <string>

#include "database/ddl/sql_names.h"
#include "database/routines/routine_installer.h"
#include "database/stores/store_routines.h"

namespace vantorel::test_support {
namespace {

constexpr char16_t kCreateFiles[] =
    u"CREATE TABLE IF NOT EXISTS public.tblstorefiles (id bigint NOT NULL PRIMARY KEY, name text NOT NULL, "
    u"virt boolean NOT NULL DEFAULT false, size bigint, stored_size bigint NOT NULL DEFAULT 0)";
constexpr char16_t kCreateScan[] = u"CREATE TABLE IF NOT EXISTS public.tblscan (id bigint NOT NULL PRIMARY KEY)";

constexpr std::u16string_view kChangeVirtual = u"  UPDATE tblstorefiles f SET virt = false WHERE f.virt;\n";
constexpr std::u16string_view kDeleteScan = u"  DELETE FROM tblscan;\n";
// IS DISTINCT FROM treats null as a comparable value: a row with size null and stored_size 0 is
// set to 0, where a plain <> would pass it over. Rows that already agree are not rewritten.
constexpr std::u16string_view kRewriteSizes =
    u"  UPDATE tblstorefiles f SET size = f.stored_size WHERE f.size IS DISTINCT FROM f.stored_size;\n";
// The pattern matches a dot anywhere in the name. The lowest id wins, and no row comes back when
// no name has a dot.
constexpr std::u16string_view kNameWithExtension =
    u"  RETURN QUERY SELECT f.name FROM tblstorefiles f WHERE f.name LIKE '%.%' ORDER BY f.id LIMIT 1;\n";

// Rights and table go into the statement as they are, so they must be valid SQL text; only the
// grantee is appended as an identifier for the dialect.
bool Grant(Database& database, GeneralLog* log, std::u16string_view rights, std::u16string_view table,
           std::u16string_view grantee) {
  std::u16string grant = u"GRANT " + std::u16string(rights) + u" ON public." + std::u16string(table) + u" TO ";
  AppendIdentifier(grant, grantee, database.dialect());
  return database.ExecDirect(log, grant.c_str());
}

}  // namespace

bool InstallStoreTwins(Database& database, GeneralLog* log, std::u16string_view grantee) {
  return database.ExecDirect(log, kCreateFiles) && database.ExecDirect(log, kCreateScan) &&
         Grant(database, log, u"SELECT, UPDATE", u"tblstorefiles", grantee) &&
         Grant(database, log, u"SELECT, DELETE", u"tblscan", grantee) &&
         InstallRoutine(database, log, ChangeVirtualReferencesRoutine(), u"", kChangeVirtual, grantee) &&
         InstallRoutine(database, log, DeleteScanRoutine(), u"", kDeleteScan, grantee) &&
         InstallRoutine(database, log, RewriteSizesRoutine(), u"", kRewriteSizes, grantee) &&
         InstallRoutine(database, log, StoredNameWithExtensionRoutine(), u"", kNameWithExtension, grantee);
}

}  // namespace vantorel::test_support
