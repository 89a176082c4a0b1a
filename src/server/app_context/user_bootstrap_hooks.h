#pragma once
// The hooks the application context gives the user bootstrap: the users are
// loaded by the user manager, the allocators refilled with
// ReloadKeyCounters(log, main, true), and the password conversion answers
// true while it is not part of the build.
#include "definitions/installation/user_bootstrap.h"

namespace vantorel {

class AppContext;
class Database;

// `main` must outlive every use of the hooks.
UserBootstrapHooks AppContextUserBootstrapHooks(AppContext& context, Database& main);

}  // namespace vantorel
