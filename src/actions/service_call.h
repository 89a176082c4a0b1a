#pragma once
// Runs one of the application's services in process: for the web server the
// validation of an outside bearer token and the mapping of an outside
// provider's answer to a user, for the run-action workers the action a saved
// document's node names. The application context implements it; the
// instance has none until it has services (every call then fails).
#include <string>
#include <string_view>

#include "foundation/identity/request_context.h"

namespace vantorel {

enum class ServiceCallResult : uint8_t {
  kDone,     // `reply` holds the service's answer
  kFailed,   // `reply` holds the failure text
  kUnknown,  // no service of that name
};

class ServiceCallExecutor {
 public:
  ServiceCallExecutor() = default;
  ServiceCallExecutor(const ServiceCallExecutor&) = delete;
  ServiceCallExecutor& operator=(const ServiceCallExecutor&) = delete;

  // Runs the service `name` with the XML request body `body` under
  // `caller` (bound to the service user) on a connection that is TLS when
  // `tls`.
  [[nodiscard]] virtual ServiceCallResult ExecuteServiceCall(std::u16string_view name, std::string_view body,
                                                             NSquemot::RequestContext& caller, bool tls,
                                                             std::string& reply) = 0;

 protected:
  ~ServiceCallExecutor() = default;
};

}  // namespace vantorel
