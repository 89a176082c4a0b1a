#pragma once
// The hooks the application context gives the user bootstrap while the
// user manager and the password conversion are not part of the build: the
// users are "loaded" by reading prgetusers's three sets (false when it
// lists no user), the conversion answers true, and the allocators are
// refilled with ReloadKeyCounters(log, main, true).
#include "definitions/installation/user_bootstrap.h"

namespace vantorel {

class AppContext;
class Database;

// `main` must outlive every use of the hooks.
UserBootstrapHooks StandInUserBootstrapHooks(AppContext& context, Database& main);

// Whether prgetusers of `main` lists at least one user; false when the call
// failed (logged) or listed none. `rows`: the users are rows of a child
// array.
[[nodiscard]] bool ReadListedUsers(NSquemot::GeneralLog& log, Database& main, bool rows);

}  // namespace vantorel
