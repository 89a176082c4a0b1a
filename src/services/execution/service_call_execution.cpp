/*
 * Takes a service call from the request's path to an answer or a fault in `output`.
 * ExecuteServiceCall makes sure the shared templates are loaded, sends protocol paths down their
 * own route and otherwise looks the service up in the main database. ExecuteCallOfService then
 * checks that the service accepts this kind of path, times DecodeApiRequest and records the
 * result. Both fill in missing connection holders first, so a database opened for the lookup is
 * used again for the run.
 */
#include "services/execution/service_call_execution.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "services/execution/service_call_statistics.h"
#include "services/execution/service_hold.h"
#include "services/execution/service_pipeline.h"
#include "services/execution/service_protocol_route.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "users/user_entry.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// The connections a call opens for itself when its caller keeps none.
struct OwnConnectionHolders {
  std::unique_ptr<ServerDatabase> main_database;
  RoleConnectionSlot query_connection;
  std::unique_ptr<ServerDatabase> archive_database;
};

// The result may point into `own`, so `own` must outlive it. Holders the caller supplied are left
// alone, which makes a second pass over a completed caller change nothing.
ServiceCaller WithHolders(const ServiceCaller& caller, OwnConnectionHolders& own) {
  ServiceCaller complete = caller;
  if (complete.main_database == nullptr) complete.main_database = &own.main_database;
  if (complete.query_connection == nullptr) complete.query_connection = &own.query_connection;
  if (complete.archive_database == nullptr) complete.archive_database = &own.archive_database;
  return complete;
}

NSquemot::Buffer RequestBodyBuffer(const HttpRequest& request) {
  const std::string_view body = request.BodyText();
  // An empty view may carry a null pointer; the literal gives the buffer a valid address with
  // length 0.
  return NSquemot::Buffer::BufferOverBytes(body.empty() ? "" : body.data(), body.size());
}

// The service flag that accepts calls of a path kind; 0 for none.
uint8_t AcceptingFlag(uint8_t kind) {
  // Each accepted kind maps to one flag. The protocol kind and a missing path fall to 0, which
  // ExecuteCallOfService refuses whatever flags the service has.
  switch (kind) {
    case kApiService:
      return kServiceCallPath;
    case kApiTable:
      return kServiceTablePath;
    case kApiForm:
      return kServiceFormPath;
    case kApiVersion2:
      return kServiceVersion2Path;
    default:
      return 0;
  }
}

// Without a log the message is dropped, and a failed write does not affect the call.
void LogCall(const ServiceCaller& caller, uint32_t id, const std::string& name) {
  if (caller.log != nullptr) (void)caller.log->LogText(id, name.c_str());
}

}  // namespace

bool ExecuteServiceCall(ServiceRegistry& registry, NSquemot::Buffer& output, const ServiceCaller& given_caller,
                        HttpRequest& request) {
  // Loading happens on the first call that finds the templates absent; a failed load ends the call
  // before any path or database is looked at.
  if (!registry.HasSharedTemplates() && !registry.LoadSharedTemplates(given_caller.log, registry.template_cache())) {
    output.SetUnconfiguredFault();
    return false;
  }
  OwnConnectionHolders own;
  const ServiceCaller caller = WithHolders(given_caller, own);
  ApiPath* path = request.api_path.get();
  // This branch comes before the name lookup because a protocol call is not tied to a named
  // service.
  if (path != nullptr && path->kind() == kApiProtocol) return RunProtocolRoute(registry, output, caller, request);

  const std::u16string_view name = path != nullptr ? path->name() : std::u16string_view();
  // Stays false when the name is empty or the database does not open, so those cases are answered
  // like an inaccessible service.
  bool accessible = false;
  SoapService* service = nullptr;
  if (!name.empty()) {
    std::unique_ptr<ServerDatabase>& main_database = *caller.main_database;
    NSquemot::GeneralLog& open_log = caller.log != nullptr ? *caller.log : registry.log();
    // A connection the caller already holds is used as it is; only an empty holder is opened, and
    // it then stays filled for the rest of the call.
    if (main_database != nullptr || registry.context().OpenMainDatabase(main_database, open_log)) {
      // The cast gives null for a missing entry or one of another type, and the lookup then runs
      // with user key 0.
      auto* user = dynamic_cast<UserEntry*>(caller.caller.user_entry);
      // An explicitly given role wins over the context's current role; with neither, role 0 is
      // passed.
      const uint16_t* current_role = caller.role != nullptr ? caller.role : caller.caller.CurrentRole();
      service = registry.GetService(*main_database, name, user != nullptr ? user->key() : 0,
                                    current_role != nullptr ? *current_role : uint16_t{0}, caller.log, &accessible);
    }
  }
  if (service == nullptr) {
    NSquemot::Buffer input = RequestBodyBuffer(request);
    const std::string detail = NSquemot::ToUtf8(name);
    // `accessible` separates the two failures: a service the caller may use but that did not load
    // gives 400, anything else 404.
    registry.WriteFault(output, true,
                        accessible ? "An error occurred during service loading." : "Service is not accessible.",
                        detail.c_str(), 0, {}, &request, accessible ? 400 : 404, &input);
    if (path != nullptr) path->SetStatus(kOutcomeServiceNotLoaded);
    return false;
  }
  // The hold that came with the lookup passes on here, so this function must not release the
  // service itself.
  return ExecuteCallOfService(registry, *service, output, caller, request);
}

bool ExecuteCallOfService(ServiceRegistry& registry, SoapService& service, NSquemot::Buffer& output,
                          const ServiceCaller& given_caller, HttpRequest& request) {
  // Taken before anything can return, so the refusal below releases the service too.
  ServiceHold hold(service);
  OwnConnectionHolders own;
  const ServiceCaller caller = WithHolders(given_caller, own);
  // The service may go once the hold ends; the statistics need its name.
  const std::string name = NSquemot::ToUtf8(service.name());
  // The UTF-16 form is copied as well, because the statistics are keyed by it after the service
  // may be gone.
  const std::u16string wide_name = service.name();
  const uint8_t kind = request.api_path != nullptr ? request.api_path->kind() : kApiNone;
  const uint8_t accepting = AcceptingFlag(kind);
  // A refused call returns before the start message and the timing, so it appears in neither the
  // log nor the statistics.
  if (accepting == 0 || (service.flags() & accepting) == 0) {
    NSquemot::Buffer input = RequestBodyBuffer(request);
    service.WriteFault(output, true, "Invalid service calling method.", name.c_str(), 0, &request, input, 400);
    if (request.api_path != nullptr) request.api_path->SetStatus(kOutcomeCallKindRefused);
    return false;
  }

  LogCall(caller, kMsgServiceCallStarted, name);
  const auto started = std::chrono::steady_clock::now();
  // The hold moves into this call, so `service` must not be touched from here on; only the copied
  // names are used below.
  const bool succeeded = DecodeApiRequest(std::move(hold), output, caller, request);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Failed calls are recorded with their duration too. A run shorter than one microsecond counts
  // as 0.
  RecordServiceCall(registry, wide_name, succeeded, caller.depth,
                    microseconds > 0 ? static_cast<uint64_t>(microseconds) : 0);
  LogCall(caller, succeeded ? kMsgServiceCallSucceeded : kMsgServiceCallFailed, name);
  return succeeded;
}

}  // namespace vantorel
