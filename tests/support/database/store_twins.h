#pragma once
// The file-store tables in the shape the schema generator makes them and the
// routines the start-up calls on them (prchngstvirt, prdelscan,
// prchngstsizes, prhasstext) with the bodies the generator installs, for
// tests that run before a schema check has.
//
// tblfilestat (name, size, opt): the stored files. tblscanfile (id, name,
// type, tbl, pkey): the scan table. rt_doc_xc_add (psk, ref, typ, size):
// the add-on array of a document type, the one reference site, whose size
// column is the one size site. A reference is "files/" followed by a stored
// name; typ 'virt' marks a virtual one.
#include <string_view>

#include "database/database.h"

namespace vantorel::test_support {

// Creates the tables (when missing) and installs the four routines on
// `database`, executable by `grantee`, which also gets the table rights the
// routines need. False, logged, when anything fails.
[[nodiscard]] bool InstallStoreTwins(Database& database, GeneralLog* log, std::u16string_view grantee);

}  // namespace vantorel::test_support
