#pragma once
// The hooks the application context gives the user bootstrap: the stored
// plain passwords are converted by hashPasswords through the instance's
// connection records, the allocators refilled with
// ReloadKeyCounters(log, main, true), and the users loaded by the user
// manager.
#include "definitions/installation/user_bootstrap.h"

namespace vantorel {

class AppContext;
class Database;

// `main` must outlive every use of the hooks.
UserBootstrapHooks AppContextUserBootstrapHooks(AppContext& context, Database& main);

}  // namespace vantorel
