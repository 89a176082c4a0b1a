#pragma once
// The single entry of a service call, from the web server, the actions, the
// jobs and the mail synchronisation: the named service runs its pipeline of
// stylesheets and actions requests over the request and writes its answer,
// or a SOAP fault, into the caller's output. The outcome code goes into the
// request's API path and the call counts in the registry's statistics of the
// service. A path of the protocol kind runs the shared input and output
// templates around one actions request instead, without outcome code or
// statistics.
#include <cstdint>

#include "services/execution/service_caller.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;
class SoapService;

// The call of a service began, succeeded, failed (the service's name).
inline constexpr uint32_t kMsgServiceCallStarted = 1110003;
inline constexpr uint32_t kMsgServiceCallSucceeded = 1110004;
inline constexpr uint32_t kMsgServiceCallFailed = 1110005;

// Outcome codes of a call's API path (0: the call went through).
inline constexpr uint8_t kOutcomeInputTransformFailed = 3;
inline constexpr uint8_t kOutcomeSubstepFailed = 4;
inline constexpr uint8_t kOutcomeSendOutputNotXml = 5;
inline constexpr uint8_t kOutcomeActionsFailed = 6;
inline constexpr uint8_t kOutcomeActionsEmpty = 7;
inline constexpr uint8_t kOutcomeStatusError = 8;
inline constexpr uint8_t kOutcomeOutputEmpty = 9;
inline constexpr uint8_t kOutcomeInputStatusError = 12;
inline constexpr uint8_t kOutcomeCallKindRefused = 14;
inline constexpr uint8_t kOutcomeServiceNotLoaded = 15;

// Runs the call `request` names (its API path and body) for `caller`,
// writing the answer into `output`; true when the call succeeded. The
// request must carry an API path.
[[nodiscard]] bool ExecuteServiceCall(ServiceRegistry& registry, NSquemot::Buffer& output, const ServiceCaller& caller,
                                      HttpRequest& request);

// The part of the call after the service was found: `service` is held as
// ServiceRegistry::GetService answers it, and released here in every
// outcome.
[[nodiscard]] bool ExecuteCallOfService(ServiceRegistry& registry, SoapService& service, NSquemot::Buffer& output,
                                        const ServiceCaller& caller, HttpRequest& request);

}  // namespace vantorel
