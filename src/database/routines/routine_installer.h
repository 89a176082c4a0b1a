#pragma once
// Installs a routine on PostgreSQL so that running the installation again
// changes nothing: an unchanged routine executes nothing, a changed body is
// replaced, a changed argument list drops the old procedure first (the server
// would otherwise keep both as overloads). A new or changed routine loses
// EXECUTE for PUBLIC and gains it for `grantee` only.
//
// Runs its statements on the Database's statement handle, each committed on
// its own; the caller holds no transaction on it.
#include <string_view>

#include "database/database.h"
#include "database/routines/routine_emitter.h"

namespace vantorel {

// False, with the failing statement logged, when anything fails; `step`
// (optional) receives what was needed.
[[nodiscard]] bool InstallRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
                                  std::u16string_view declarations, std::u16string_view statements,
                                  std::u16string_view grantee, InstallStep* step = nullptr);

}  // namespace vantorel
