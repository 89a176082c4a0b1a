#pragma once
// The routines of the file-store tables that the instance's start-up calls:
// prchngstvirt turns virtual file references into file references (main and
// archive database), prdelscan empties the scan table (archive),
// prchngstsizes copies the stored files' sizes into the size sites (main),
// and prhasstext answers at most one stored name that carries an extension
// (main). The first three answer a return status, 0 on success.
#include "database/database.h"
#include "database/routines/routine_descriptor.h"

namespace vantorel {

const RoutineDescriptor& ChangeVirtualReferencesRoutine();
const RoutineDescriptor& DeleteScanRoutine();
const RoutineDescriptor& RewriteSizesRoutine();
const RoutineDescriptor& StoredNameWithExtensionRoutine();

// Calls one of the routines with a return status on `database`. False,
// logged, when the call failed; also false (without a message of its own)
// when the routine answered anything but 0.
[[nodiscard]] bool CallStoreRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine);

// Asks prhasstext on `database`: `found` tells whether some stored name
// carries an extension. False, logged, when the call failed.
[[nodiscard]] bool HasStoredNameWithExtension(Database& database, GeneralLog* log, bool* found);

}  // namespace vantorel
