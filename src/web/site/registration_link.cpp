// The answer to a registration link: the registration is looked up (taking
// a use), its stored request runs as the registration's user, a login
// registration logs the caller in, and the caller is sent to the answer or
// deny page.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "actions/action_dispatcher.h"
#include "actions/registrations/registration_new_user.h"
#include "actions/registrations/registration_routines.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "users/user_context.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/login/auth_front.h"
#include "web/login/login_tokens.h"
#include "web/pages/script_page_engine.h"
#include "web/request/http_session_request.h"
#include "web/request/request_limits.h"
#include "web/site/request_loop.h"
#include "web/site/web_server.h"
#include "web/text/placeholders.h"

namespace vantorel {
namespace {

// An absolute answer page's Location fits this area.
constexpr std::size_t kLocationCapacity = 2048;
// How long a login registration waits for the users to be read again after
// its request saved the new user, in steps of 100 ms.
constexpr int kUserReloadSteps = 600;

// The registration's impersonator, when it names one, on `identity`.
void ApplyImpersonator(NSquemot::RequestContext& identity, int64_t impersonator) {
  identity.authentication_kind = kAuthKindInstant;
  if (impersonator == kNoRegistrationValue) return;
  identity.impersonator_id = static_cast<uint64_t>(impersonator);
  identity.flags2 |= NSquemot::kContextImpersonating;
}

// The name of the users' document type; empty without definitions.
std::u16string UsersTypeName(const DefinitionContext* definitions) {
  if (definitions == nullptr) return {};
  const ArrayDefinition* users = definitions->references().Array(ReferencedArray::kUsersArea);
  return users != nullptr ? users->document_type().name() : std::u16string();
}

std::string OwnName(const ServerSettings* settings) {
  if (settings == nullptr) return {};
  for (const auto& [name, entry] : settings->host_table) {
    if (!name.empty() && name.front() != '*' && IsValidHostValue(name)) return name;
  }
  return {};
}

uint16_t LocalPortOf(const NSquemot::Socket& socket) {
  sockaddr_in local{};
  return socket.LocalAddress(&local) ? ntohs(local.sin_port) : 0;
}

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

RequestLoop::LinkStep RequestLoop::AnswerRegistrationLink(HttpRequest& request, std::string_view id) {
  const auto answered = [](bool written) { return written ? LinkStep::kAnswered : LinkStep::kBroken; };
  NSquemot::GeneralLog& log = site_.host().Log();
  const ServerSettings* settings = site_.host().Settings();
  UserManager* users = site_.host().Users();
  ActionHost* actions = site_.host().Actions();
  if (users == nullptr || actions == nullptr) return answered(Put(503, &request));
  if (!users->context().OpenMainDatabase(action_main_, log) || action_main_ == nullptr) {
    return answered(Put(500, &request));
  }
  Database& main = *action_main_;
  FoundRegistration found;
  if (!FindRegistration(main, &log, id, found)) return answered(Put(500, &request));
  const bool valid = found.found && found.valid;
  // The use this look-up took goes back only when performing a valid
  // registration failed; a registration that did its work stays spent.
  const bool counted = valid && found.count != kNoRegistrationValue && found.count >= 1;
  const auto refuse = [&](int status) {
    if (counted && !DecrementRegistration(main, &log, id)) (void)main.ResetStatement(&log, false);
    return answered(Put(status, &request));
  };

  // What the stored request answered, for a script page to show.
  std::optional<std::u16string> replied_xml;
  bool succeeded = false;
  if (valid) {
    const bool login_kind = found.what == u'l';
    int64_t login_key = found.login;
    // A login registration runs its request only until it has made its user.
    if (!login_kind || login_key == kNoRegistrationValue) {
      if (!found.request) return refuse(500);
      NSquemot::RequestContext performer(site_.host().UserCache());
      if (!users->BindUser(performer, found.uid)) return refuse(403);
      ApplyImpersonator(performer, found.impersonate);
      std::u16string text = std::move(*found.request);
      // Values go in as character data: they cannot add elements or
      // attributes to the request.
      if (!found.parameters.empty()) {
        ReplaceRequestParams(found.parameters, request, text, PlaceholderEscaping::kMarkup);
      }
      const QByteArray bytes = QString::fromStdU16String(text).toUtf8();
      QDomDocument document;
      if (!NSquemot::IsPlainXml(bytes, kActionsXmlDepthLimit) || !document.setContent(bytes)) return refuse(500);
      NSquemot::Buffer reply;
      NSquemot::MessageCollector collector(settings != nullptr ? settings->lang : uint8_t{0}, &reply);
      SocketClientConnection connection(socket_);
      RequestFrame frame(*actions, document.firstChildElement(), reply, performer, &action_main_, &action_query_,
                         &action_archive_, collector);
      frame.connection = &connection;
      const char* host = request.Header("host");
      if (host != nullptr) frame.host_name = host;
      uint16_t role = 0;
      if (found.opt_roles.empty()) {
        frame.caller_role = performer.CurrentRole();
      } else {
        role = performer.SelectRole(QString::fromStdU16String(found.opt_roles));
        frame.caller_role = &role;
      }
      succeeded = ExecuteActions(frame);
      (void)collector.Flush();
      std::string replied;
      reply.MoveToStdString(replied);
      replied_xml = u"<response>" + NSquemot::ToUtf16(replied) + u"</response>";
      performer.Reset();
      if (login_kind) {
        const std::optional<int64_t> made = ReadNewUserKey(replied, UsersTypeName(site_.host().ReadyDefinitions()));
        if (!made || action_main_ == nullptr || !LoginRegistration(*action_main_, &log, id, *made)) {
          return refuse(500);
        }
        login_key = *made;
        // The new user is bound once the users are read again, which waits
        // for every binding: the connection's own goes first.
        identity_.Reset();
        for (int step = 0; step < kUserReloadSteps && users->IsReloading(); ++step) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    }
    if (login_kind) {
      if (login_key == kNoRegistrationValue) return refuse(500);
      if (!users->BindUser(identity_, login_key)) return refuse(403);
      ApplyImpersonator(identity_, found.impersonate);
      const bool single = settings != nullptr && (settings->authentication & kAuthenticationSingle) != 0;
      (void)site_.login_tokens().Issue(
          kAuthKindInstant, LoginIdentityOf(identity_, static_cast<uint64_t>(login_key), std::to_string(login_key)),
          site_.Now(), &request, nullptr, single);
    }
  }

  std::u16string page = valid ? found.response : found.deny_response;
  if (page.empty() && settings != nullptr) {
    page = (valid ? settings->register_default_response : settings->register_default_deny).value_or(u"");
  }
  if (page.empty()) {
    if (!valid) return answered(Put(400, &request));
    request.reply_length = 0;
    return answered(Put(200, &request));
  }
  std::string target = NSquemot::ToUtf8(page);
  if (valid ? found.redirect_response : found.redirect_deny) {
    const char* host = request.Header("host");
    std::string location = BaseAddress((request.endpoint_flags & kEndpointTls) != 0, host != nullptr ? host : "",
                                       OwnName(settings), LocalPortOf(socket_));
    while (!target.empty() && target.front() == '/') target.erase(0, 1);
    location += target;
    // A page that cannot go into a header is the registration's fault.
    if (location.empty() || location.size() >= kLocationCapacity || HasControlByte(location)) {
      return answered(Put(500, &request));
    }
    request.redirect_target = std::move(location);
    return answered(Put(303, &request));
  }
  if (!RetargetRequest(site_.request_site(), request, target)) return answered(Put(400, &request));
  // A page that is the link itself would never end.
  if ((request.target_flags & kTargetRegister) != 0) return answered(Put(500, &request));
  if (ScriptPageEngine* engine = site_.host().ScriptEngine(); engine != nullptr && (replied_xml || !valid)) {
    engine->SetRegistrationResult(request, replied_xml ? &*replied_xml : nullptr, valid && succeeded);
  }
  return LinkStep::kRetargeted;
}

}  // namespace vantorel
