#pragma once
// A web root with service folders, a registry over it and an actions host
// whose handlers show what the calls' actions requests asked: for running
// service calls in process, with the caller, the request and the answer of
// each call at hand.
//
// Handlers, under names the dispatcher knows: kEchoAction answers
// <echo type="ok" depth="D" role="R"/>, kFailingAction answers
// <fail type="error"/> and fails, kQuietAction answers nothing.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "action_fixture.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "service_registry_fixture.h"
#include "services/execution/service_call_execution.h"
#include "services/service_registry.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel::test_support {

// The shared fault template: a SOAP envelope naming the code, the reason,
// the detail and the root element of the fault's input.
inline const std::string kCallFaultTemplate = StylesheetWriting(
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<c><xsl:value-of select=\"$Code\"/></c><r><xsl:value-of select=\"$Reason\"/></r>"
    "<d><xsl:value-of select=\"$Detail\"/></d><i><xsl:value-of select=\"name(/*)\"/></i>"
    "</s:Fault></s:Body></s:Envelope>",
    "<xsl:param name=\"Code\"/><xsl:param name=\"Reason\"/><xsl:param name=\"Detail\"/>");

inline constexpr char kEchoAction[] = "callstack";
inline constexpr char kFailingAction[] = "rand";
inline constexpr char kQuietAction[] = "uuid";

struct ServiceCallAnswer {
  bool result = false;
  std::string text;  // the answer's body
  uint8_t outcome = 0;
  int16_t status = 0;
  std::string type;  // the answer's content type
};

inline void RunEchoAction(ActionCall& call) {
  call.frame.reply.AppendStdString("<echo type=\"ok\" depth=\"" + std::to_string(call.frame.depth) + "\" role=\"" +
                                   std::to_string(call.role) + "\"/>");
}

inline void RunFailingAction(ActionCall& call) {
  call.frame.reply.AppendText("<fail type=\"error\"/>");
  call.Fail();
}

inline void RunQuietAction(ActionCall& /*call*/) {}

class ServiceCallWorld {
 public:
  // Without `shared_templates` the web root lacks the shared input and
  // output templates.
  explicit ServiceCallWorld(bool shared_templates = true) : world(shared_templates), users_(ActionUsers()) {
    host.users = users_.get();
    world.context.action_host = &host;
    EXPECT_TRUE(host.registry.Register(NSquemot::ToUtf16(kEchoAction), &RunEchoAction));
    EXPECT_TRUE(host.registry.Register(NSquemot::ToUtf16(kFailingAction), &RunFailingAction));
    EXPECT_TRUE(host.registry.Register(NSquemot::ToUtf16(kQuietAction), &RunQuietAction));
    world.Shared("soap-error.xsl", kCallFaultTemplate);
  }

  // Writes the folder of service `name`: its settings.mxl and `files`
  // (name inside the folder -> content).
  void Service(const std::string& name, const std::string& settings,
               const std::map<std::string, std::string>& files = {}) {
    world.Shared(name + "/settings.mxl", settings);
    for (const auto& [file, content] : files) {
      std::string path = name;
      path.append("/").append(file);
      world.Shared(path, content);
    }
  }
  std::string ServiceFile(const std::string& name, const std::string& file) const {
    return world.SharedFolder() + name + "/" + file;
  }

  // A request of `kind` for `name` with `body` (none when empty).
  static std::unique_ptr<HttpRequest> Request(const std::string& name, const std::string& body,
                                              uint8_t kind = kApiService) {
    auto request = std::make_unique<HttpRequest>(false);
    request->method_flags = kMethodPost;
    if (!body.empty()) {
      request->body = std::make_unique<char[]>(body.size() + 1);
      std::memcpy(request->body.get(), body.data(), body.size() + 1);
      request->content_length = static_cast<int32_t>(body.size());
      request->body_received = static_cast<int64_t>(body.size());
    }
    request->api_path = std::make_unique<ApiPath>(kind, NSquemot::ToUtf16(name), true);
    return request;
  }

  // Runs `request` through ExecuteServiceCall (protocol route, or a service
  // the registry cannot find without a database) as the administrator.
  ServiceCallAnswer Execute(HttpRequest& request, uint8_t depth = 0) {
    return Run(request, depth, [this](NSquemot::Buffer& output, const ServiceCaller& caller, HttpRequest& call) {
      return ExecuteServiceCall(*world.registry, output, caller, call);
    });
  }

  // Loads service `name` from its folder and runs the call with it.
  ServiceCallAnswer Call(const std::string& name, HttpRequest& request, uint8_t depth = 0) {
    SoapService* service =
        world.registry->GetServiceInFolder(NSquemot::ToUtf16(name), NSquemot::ToUtf16(name), &world.log);
    if (service == nullptr) {
      ADD_FAILURE() << "service " << name << " not loaded: " << Joined(world.log);
      return {};
    }
    return Run(request, depth, [&](NSquemot::Buffer& output, const ServiceCaller& caller, HttpRequest& call) {
      return ExecuteCallOfService(*world.registry, *service, output, caller, call);
    });
  }
  ServiceCallAnswer Call(const std::string& name, const std::string& body, uint8_t kind = kApiService) {
    const std::unique_ptr<HttpRequest> request = Request(name, body, kind);
    return Call(name, *request);
  }

  ServiceCallStats Statistics(const std::string& name) {
    world.registry->LockStatistics();
    const ServiceCallStats stats = world.registry->StatisticsOf(NSquemot::ToUtf16(name));
    world.registry->UnlockStatistics();
    return stats;
  }

  RegistryWorld world;
  RecordingActionHost host;
  CapturedLog call_log;  // the callers' log

 private:
  template <typename Runner>
  ServiceCallAnswer Run(HttpRequest& request, uint8_t depth, Runner run) {
    UserEntry* admin = users_->FindByKey(kAdminUser);
    NSquemot::RequestContext context(nullptr);
    admin->LockRead();
    context.user_entry = admin;
    context.flags |= NSquemot::kContextHoldsUser;
    context.role_set = {1};
    context.current_role = 1;
    const uint16_t role = 1;
    std::unique_ptr<ServerDatabase> main;
    RoleConnectionSlot query;
    std::unique_ptr<ServerDatabase> archive;
    ServiceCaller caller(context, &role, &call_log, &main, &query, &archive);
    caller.depth = depth;
    NSquemot::Buffer output;
    ServiceCallAnswer answer;
    answer.result = run(output, caller, request);
    output.MoveToStdString(answer.text);
    answer.outcome = request.api_path != nullptr ? static_cast<uint8_t>(request.api_path->status() & 0x0F) : 0;
    answer.status = request.status_override;
    answer.type = request.reply_type;
    return answer;
  }

  std::unique_ptr<UserTable> users_;
};

}  // namespace vantorel::test_support
