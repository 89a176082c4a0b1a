// The application context's service calls: the seam the web server and the
// run-action workers reach the service subsystem through, over the
// context's service registry and the instance's log.
#include <limits>
#include <memory>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/identity/bound_user.h"
#include "server/app_context/app_context.h"
#include "services/execution/service_call_execution.h"
#include "services/execution/service_caller.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// The outcome bits of an API path's status.
constexpr uint8_t kOutcomeMask = 0x0F;

}  // namespace

ServiceCallResult AppContext::ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                                 const ServiceCallFrame& frame) {
  if (request.api_path == nullptr) return ServiceCallResult::kFailed;
  // Holders the caller does not lend are the call's own.
  ServiceCaller caller(frame.caller, frame.role, &log(), frame.main_database, frame.query_connection,
                       frame.archive_database);
  caller.live_connection = frame.live_connection;
  caller.actions_request = frame.actions_request;
  caller.connection = frame.connection;
  caller.host_name = frame.host_name;
  caller.depth = frame.depth;
  if (vantorel::ExecuteServiceCall(service_registry(), output, caller, request)) return ServiceCallResult::kDone;
  return (request.api_path->status() & kOutcomeMask) == kOutcomeServiceNotLoaded ? ServiceCallResult::kUnknown
                                                                                 : ServiceCallResult::kFailed;
}

ServiceCallResult AppContext::ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                                   NSquemot::RequestContext& caller, uint16_t role, uint8_t depth,
                                                   std::string& reply) {
  reply.clear();
  HttpRequest request(false);
  if (!request.SetBody(body)) return ServiceCallResult::kFailed;
  request.api_path = std::make_unique<ApiPath>(kApiTable, name, true);
  request.method_flags = kMethodPost;
  if (role == 0 && caller.user_entry != nullptr) role = caller.user_entry->DefaultRole();
  ServiceCallFrame frame(caller, role != 0 ? &role : nullptr);
  // One level below the caller; the dispatcher refuses what lies beyond its
  // limit, and the count must not wrap to an outermost call.
  frame.depth = depth == std::numeric_limits<uint8_t>::max() ? depth : static_cast<uint8_t>(depth + 1);
  NSquemot::Buffer output;
  const ServiceCallResult result = ExecuteServiceCall(request, output, frame);
  output.MoveToStdString(reply);
  return result;
}

}  // namespace vantorel
