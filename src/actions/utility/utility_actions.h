#pragma once
// The small actions that serve clients with values and state of their own:
// rand, uuid, get-key, max-key, get-temp, set-temp and mimes, and log-entry,
// which writes a client's line into the instance's log, and callstack, which
// shows an administrator the serving thread's stack. (live belongs to the
// web server, which registers it.)
#include <cstddef>
#include <string_view>

#include "actions/action_registry.h"

namespace vantorel {

// The room callstack formats the stack into.
inline constexpr std::size_t kCallStackTextSize = 4096;

// Registers the nine handlers; false when a name had a handler already.
[[nodiscard]] bool RegisterUtilityActions(ActionRegistry& registry);

void RunRandAction(ActionCall& call);
void RunUuidAction(ActionCall& call);
void RunGetKeyAction(ActionCall& call);
void RunMaxKeyAction(ActionCall& call);
void RunGetTempAction(ActionCall& call);
void RunSetTempAction(ActionCall& call);
void RunMimesAction(ActionCall& call);
void RunCallStackAction(ActionCall& call);

// The call-stack text of `text` as FormatCallStack answered `length` for a
// buffer of `size` bytes: all of it, or, when it reported the buffer full,
// what lies before the end of its last whole line.
std::string_view WholeCallStackLines(const char* text, int length, std::size_t size);

}  // namespace vantorel
