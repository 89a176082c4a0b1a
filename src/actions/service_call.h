#pragma once
// The application's service calls as the layers below the services reach
// them: the web server runs the call a request names (a service URL, the
// validation of an outside bearer token, the mapping of an outside
// provider's answer to a user), and the run-action workers run a service in
// process, one nesting level below the request that started them. The
// application context implements it; the instance has none until it has
// services (every call then fails).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "actions/role_rows/role_connection_slot.h"
#include "foundation/identity/request_context.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class ActionClientConnection;
class ActionHttpRequest;
// The web server's request record (web/request/http_request.h); only the
// implementation, above the web server, reads it.
class HttpRequest;
class ServerDatabase;

enum class ServiceCallResult : uint8_t {
  kDone,     // the service answered
  kFailed,   // the answer is the call's fault
  kUnknown,  // no service of that name is loaded for the caller: not found,
             // not accessible or its definition did not load (also a fault)
};

// What a call hands, unchanged, to the actions requests its service runs.
// The caller owns everything pointed at for the whole call.
struct ServiceCallFrame {
  ServiceCallFrame(NSquemot::RequestContext& caller_context, const uint16_t* caller_role)
      : caller(caller_context), role(caller_role) {}

  NSquemot::RequestContext& caller;
  // The role the caller works in; none: the caller's current role.
  const uint16_t* role;
  // The caller's connection holders; none: the call opens its own.
  std::unique_ptr<ServerDatabase>* main_database = nullptr;
  RoleConnectionSlot* query_connection = nullptr;
  std::unique_ptr<ServerDatabase>* archive_database = nullptr;
  bool live_connection = false;
  // The request as the actions see it; none: a view of the call's request.
  ActionHttpRequest* actions_request = nullptr;
  ActionClientConnection* connection = nullptr;
  std::string_view host_name;
  // The caller dispatcher's depth; the call's actions run at this depth.
  uint8_t depth = 0;
};

class ServiceCallExecutor {
 public:
  ServiceCallExecutor() = default;
  ServiceCallExecutor(const ServiceCallExecutor&) = delete;
  ServiceCallExecutor& operator=(const ServiceCallExecutor&) = delete;

  // Runs the call `request` names (its API path, which it must carry, and
  // its body) and appends the answer, or the fault, to `output`; the
  // request gets the answer's status and content type, and its API path the
  // call's outcome code.
  [[nodiscard]] virtual ServiceCallResult ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                                             const ServiceCallFrame& frame) = 0;
  // Runs the service `name` in process with the XML request body `body`,
  // as a call of the table kind (how a run-action envelope is sent: the
  // input template's "p-" attributes become call parameters) that came on
  // no connection, under
  // `caller` in `role` (0: the bound user's default role). `depth` is the
  // caller's nesting depth: the call's actions run one level deeper, so a
  // caller at the dispatcher's limit gets its actions refused. `reply`
  // receives the answer or the fault.
  [[nodiscard]] virtual ServiceCallResult ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                                               NSquemot::RequestContext& caller, uint16_t role,
                                                               uint8_t depth, std::string& reply) = 0;

 protected:
  ~ServiceCallExecutor() = default;
};

}  // namespace vantorel
