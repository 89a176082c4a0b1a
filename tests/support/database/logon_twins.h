#pragma once
// The logon table and the PostgreSQL forms of praddlogon, prdellogonex and
// prdellogons, with the bodies the schema generator installs, for tests that
// register logons without running a schema check.
#include <string_view>

#include "database/database.h"

namespace vantorel::test_support {

// Creates the table (when missing) and installs the three routines on
// `database`, executable by `instance_login` only, which also gets the table
// rights the routines need. False, logged, when anything fails.
bool InstallLogonTwins(Database& database, GeneralLog* log, std::u16string_view instance_login);

}  // namespace vantorel::test_support
