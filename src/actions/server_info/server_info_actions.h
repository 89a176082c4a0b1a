#pragma once
// get-versions (the server's, the definitions' and the web components'
// versions) and update-files (uploaded definition and web files moved into
// place). The composition root registers them with the instance's version
// cache.
#include "actions/action_registry.h"
#include "platform/file_moves.h"

namespace vantorel {

class ComponentVersionCache;

// Registers get-versions and update-files; `versions` and `move_calls`
// outlive the registry's use (tests make the moves fail through
// `move_calls`). False when a name had a handler already.
[[nodiscard]] bool RegisterServerInfoActions(
    ActionRegistry& registry, ComponentVersionCache& versions,
    const NSquemot::FileMoveCalls& move_calls = NSquemot::SystemFileMoveCalls());

}  // namespace vantorel
