#pragma once
// The SOAP envelope a run-action worker hands to the service named by a
// node: the action's name and, when the node asks for it, a header and the
// list of the saved documents.
#include <string>
#include <string_view>
#include <vector>

#include "actions/request_state.h"

namespace vantorel {

// UTF-8; the action and type names are escaped for attribute values.
std::string BuildRunActionEnvelope(std::u16string_view action, bool with_documents,
                                   const std::vector<RunActionDocument>& documents);

}  // namespace vantorel
