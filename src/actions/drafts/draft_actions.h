#pragma once
// The draft actions get-draft, save-draft, remove-draft and get-draft-list:
// the attributes read from the element, the caller's user key (never the
// request's), the handlers' work and, when a handler fails, the error
// element around the request's collected messages.
#include "actions/action_registry.h"
#include "actions/drafts/draft_handlers.h"

namespace vantorel {

// Registers the four actions; false when a name had a handler already.
// `services` outlives the registry.
[[nodiscard]] bool RegisterDraftActions(ActionRegistry& registry, DraftServices& services);

}  // namespace vantorel
