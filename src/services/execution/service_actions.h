#pragma once
// The actions requests of a service call: the text a stylesheet wrote, read
// as strictly as a request body, and run by the dispatcher with the call's
// caller, in the server's message language.
#include <string_view>

#include "services/execution/service_caller.h"

class QDomDocument;
class QDomElement;

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;

// Parses `text` (UTF-8) into `document`: no document type, no entities,
// the nesting bound of actions requests. False when it is not such XML.
[[nodiscard]] bool ParseActionsText(std::string_view text, QDomDocument& document);

// Runs the child elements of `request_element` as actions at the caller's
// depth, their replies and then the collected messages appended to `reply`.
// False when an action failed or the context has no host for actions.
[[nodiscard]] bool RunServiceActions(ServiceRegistry& registry, const QDomElement& request_element,
                                     NSquemot::Buffer& reply, const ServiceCaller& caller, HttpRequest& request);

}  // namespace vantorel
