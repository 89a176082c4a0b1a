#pragma once
// The service route of a call once its service is held: the request decoded
// into the envelope, then the service's pipeline. The input template turns
// the envelope into the call's document; each substep of each step
// transforms its input, which it assembles from the call's document, earlier
// outputs and fixed content, and may run its output as an actions request
// or test it for an error status; the last substep of the last step writes
// the answer. Any failure answers a SOAP fault and leaves its outcome code
// in the request's API path.
#include "services/api/api_request_decoding.h"
#include "services/execution/service_caller.h"
#include "services/execution/service_hold.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class SoapService;

// Decodes `request` for the held service and runs its pipeline into
// `output`; true when the call succeeded. The hold ends here in every
// outcome.
[[nodiscard]] bool DecodeApiRequest(ServiceHold hold, NSquemot::Buffer& output, const ServiceCaller& caller,
                                    HttpRequest& request);

// The pipeline over what DecodeApiInput made of the request. The hold ends
// here in every outcome, after the call's documents are released from the
// service's list.
[[nodiscard]] bool RunServicePipeline(ServiceHold hold, DecodedApiRequest& decoded, NSquemot::Buffer& output,
                                      const ServiceCaller& caller, HttpRequest& request);

}  // namespace vantorel
