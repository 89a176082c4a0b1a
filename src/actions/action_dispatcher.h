#pragma once
// The dispatcher of an actions request: runs every child element of the
// frame's request element as an action, in document order, and answers
// whether every action succeeded.
#include "actions/action_frame.h"

namespace vantorel {

// Refuses a call deeper than kDeepestActionNesting, or enclosed by more
// stored registration requests than that, with the depth-limit element and
// false. Otherwise picks the request role (the request
// element's "opt-roles", else the caller role, else the user's role), then
// for each action element: starts the "target" capture into the caller's
// memory text (unless the reply is already being captured by an outer
// call), runs the registered branch (login and logout always; the others
// only once the caller's login is completed; names without a handler get
// the unknown-element reply), and ends the capture under the caller's
// entry's write lock. After the last action it applies the request's
// collected effects once.
[[nodiscard]] bool ExecuteActions(RequestFrame& frame);

}  // namespace vantorel
