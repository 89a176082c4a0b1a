#pragma once
// The protocol route of a service call: the request body through the
// registry's shared input template, the result run as one actions request,
// and its reply through the shared output template into the caller's
// output. It sets no outcome code and counts no statistics.
#include "services/execution/service_caller.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;

[[nodiscard]] bool RunProtocolRoute(ServiceRegistry& registry, NSquemot::Buffer& output, const ServiceCaller& caller,
                                    HttpRequest& request);

}  // namespace vantorel
