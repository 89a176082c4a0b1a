#pragma once
// Small tables of stored files and of the scan, and the PostgreSQL forms of
// the routines the start-up calls on them (prchngstvirt, prdelscan,
// prchngstsizes, prhasstext), for tests that run before the schema
// generator builds the real ones.
//
// tblstorefiles (id, name, virt, size, stored_size): a virtual reference has
// virt set, prchngstvirt clears it; prchngstsizes copies stored_size into
// size; prhasstext answers the first name that carries an extension.
// tblscan (id): prdelscan empties it.
#include <string_view>

#include "database/database.h"

namespace vantorel::test_support {

// Creates both tables (when missing) and installs the four routines on
// `database`, executable by `grantee`, which also gets the table rights the
// routines need. False, logged, when anything fails.
[[nodiscard]] bool InstallStoreTwins(Database& database, GeneralLog* log, std::u16string_view grantee);

}  // namespace vantorel::test_support
