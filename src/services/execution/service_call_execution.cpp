#include "services/execution/service_call_execution.h"

#include "foundation/buffer/buffer.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "web/request/http_request.h"

namespace vantorel {

bool ExecuteServiceCall(ServiceRegistry& /*registry*/, NSquemot::Buffer& /*output*/, const ServiceCaller& /*caller*/,
                        HttpRequest& /*request*/) {
  return false;
}

bool ExecuteCallOfService(ServiceRegistry& /*registry*/, SoapService& service, NSquemot::Buffer& /*output*/,
                          const ServiceCaller& /*caller*/, HttpRequest& /*request*/) {
  ServiceRegistry::ReleaseService(service);
  return false;
}

}  // namespace vantorel
