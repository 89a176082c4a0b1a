// The answer to a service or API call: the caller's session is found or a
// temporary one made for the call, and the application's services run it.
// What the service wrote is the answer, with the status and content type
// the service (or its fault) gave the request.
#include <string>
#include <string_view>
#include <utility>

#include "actions/service_call.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "users/session_parameter.h"
#include "users/user_entry.h"
#include "web/login/login_texts.h"
#include "web/request/http_session_request.h"
#include "web/site/request_loop.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// A service call as it came, with its secrets masked (no text in the
// message table).
constexpr uint32_t kMsgServiceCallTrace = 1000198;

}  // namespace

bool RequestLoop::AnswerServiceCall(HttpRequest& request) {
  const ServerSettings* settings = site_.host().Settings();
  if (settings != nullptr && settings->Flag(flag::debug_web_services)) {
    (void)site_.host().Log().LogText(kMsgServiceCallTrace, ServiceRequestText(request).c_str());
  }
  ServiceCallExecutor* services = site_.host().ServiceCalls();
  if (services == nullptr) return NotImplemented(request);
  auto* user = dynamic_cast<UserEntry*>(identity_.user_entry);
  // A guest has no user to hold a session: nothing runs.
  if (user == nullptr) return PutBuilt(request, ResponseStartTag("unspecified") + "</response>");

  const bool live = (request.method_flags & kMethodLive) != 0;
  WebSessionTable& sessions = site_.sessions();
  HttpSessionRequest session_request(request, &socket_);
  SocketClientConnection connection(socket_);
  WebSession* session = nullptr;
  bool temporary = false;
  if (!live) {
    if (identity_.session != nullptr) {
      identity_.session->UnlockRead();
      identity_.session = nullptr;
    }
    uint64_t id = 0;
    const std::string_view body = request.BodyText();
    bool has_id = !body.empty() && ParseSessionParameter(body.data(), body.size(), id);
    if (!has_id && request.ReadSessionCookie(identity_)) {
      id = identity_.session_id;
      has_id = true;
    }
    if (has_id) {
      session = sessions.FindSession(user->key(), id);
      if (session != nullptr && session->encrypted() &&
          !session->ProofMatches(session_request.Proof(), session_request.RequestDigest())) {
        session->UnlockRead();
        return PutBuilt(request, ResponseStartTag("unverified") + "</response>");
      }
    }
    if (session == nullptr) {
      // No cookie for a session that ends with the call.
      session = sessions.CreateSession(user->key(), identity_, &connection, nullptr, nullptr);
      if (session == nullptr) return Put(500, &request);
      temporary = true;
    }
    identity_.session = session;
    identity_.session_id = session->id();
    identity_.flags |= NSquemot::kContextHasSessionId;
  }

  ServiceCallFrame frame(identity_, identity_.CurrentRole());
  frame.main_database = &action_main_;
  frame.query_connection = &action_query_;
  frame.archive_database = &action_archive_;
  frame.live_connection = live;
  frame.actions_request = &session_request;
  frame.connection = &connection;
  if (const char* host = request.Header("host")) frame.host_name = host;
  NSquemot::Buffer output;
  // A failed call (an unknown service among them) answers its fault.
  (void)services->ExecuteServiceCall(request, output, frame);
  if (!live && identity_.session != nullptr) {
    const uint64_t id = identity_.session_id;
    identity_.session->UnlockRead();
    identity_.session = nullptr;
    identity_.flags &= static_cast<uint8_t>(~NSquemot::kContextHasSessionId);
    if (temporary) (void)sessions.CloseSession(user->key(), id);
  }
  std::string answer;
  output.MoveToStdString(answer);
  request.answer_has_own_body = true;
  return PutBuilt(request, std::move(answer));
}

}  // namespace vantorel
