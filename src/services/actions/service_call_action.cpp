// action: a service of the instance's service API called from inside an
// actions request, optionally in the name of another user.
#include <QString>
#include <limits>
#include <memory>
#include <string>

#include "actions/action_host.h"
#include "actions/erase/erase_pass.h"
#include "actions/reply_text.h"
#include "actions/service_call.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/inner_xml.h"
#include "foundation/identity/request_context.h"
#include "services/actions/service_actions.h"
#include "services/actions/service_actions_host.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

const QString kRunAs = QStringLiteral("run-as");
const QString kName = QStringLiteral("name");
const QString kCallType = QStringLiteral("call-type");
const QString kOptRoles = QStringLiteral("opt-roles");

void Refuse(ActionCall& call, const char* reply) {
  (void)call.frame.reply.AppendText(reply);
  call.Fail();
}

// The caller's key; 0 for a caller without an entry.
int64_t CallerKey(const RequestFrame& frame) {
  const UserEntry* entry = CallerEntry(frame);
  return entry != nullptr ? entry->key() : 0;
}

// Binds the user `run-as` names to `second` when the caller may call in
// that user's name. False, with the refusal written and the request failed,
// otherwise. A run-as of the caller's own key leaves `second` unbound.
bool BindRunAsUser(ServiceActionsHost& host, ActionCall& call, NSquemot::RequestContext& second) {
  RequestFrame& frame = call.frame;
  const QString text = call.element.attribute(kRunAs);
  bool is_number = false;
  const int64_t key = text.toLongLong(&is_number, 10);
  const int64_t caller_key = CallerKey(frame);
  if (is_number && key == caller_key) return true;
  if (frame.caller.IsImpersonating()) {
    Refuse(call, "<action type=\"error\" detail=\"Impersonate uzivatel nemuze volat jmenem jineho uzivatele.\"/>");
    return false;
  }
  if (!is_number || !host.ServiceCallUsers().BindUser(second, key) || second.user_entry == nullptr) {
    second.Reset();
    frame.reply.AppendText("<action type=\"error\" detail=\"Neplatny uzivatel '");
    AppendEscaped(frame.reply, text);
    frame.reply.AppendText("'.\"/>");
    call.Fail();
    return false;
  }
  const bool may = CallerHasRight(frame, kRightAdmin) ||
                   (CallerHasRight(frame, kRightImpersonate) && frame.caller.MayImpersonate(*second.user_entry));
  if (!may) {
    second.Reset();
    frame.reply.AppendText("<action type=\"error\" detail=\"Nemate opravneni volat sluzbu jmenem uzivatele '");
    frame.reply.AppendInteger(key);
    frame.reply.AppendText("'.\"/>");
    call.Fail();
    return false;
  }
  second.flags2 |= NSquemot::kContextImpersonating;
  second.impersonator_id = static_cast<uint64_t>(caller_key);
  return true;
}

// Gives the first child element of the action every namespace declaration
// of the request element, so that the service's input keeps its prefixes.
void CopyNamespaceDeclarations(const QDomElement& request, const QDomElement& action) {
  QDomElement target = action.firstChildElement();
  if (target.isNull()) return;
  const QDomNamedNodeMap attributes = request.attributes();
  for (int i = 0; i < attributes.count(); ++i) {
    const QDomAttr attribute = attributes.item(i).toAttr();
    if (attribute.name().left(5).toLower() == QStringLiteral("xmlns")) {
      target.setAttribute(attribute.name(), attribute.value());
    }
  }
}

}  // namespace

void RunServiceCallAction(ServiceActionsHost& host, ActionCall& call) {
  RequestFrame& frame = call.frame;
  const QDomElement& element = call.element;
  std::u16string path = u"/";
  const QString call_type = element.attribute(kCallType);
  if (!call_type.isEmpty()) {
    path.append(reinterpret_cast<const char16_t*>(call_type.utf16()), static_cast<std::size_t>(call_type.size()));
  }
  path += u'/';

  // Destroyed, and its user released, on every way out.
  NSquemot::RequestContext second(nullptr);
  if (element.hasAttribute(kRunAs) && !BindRunAsUser(host, call, second)) return;
  if (!element.hasAttribute(kName)) {
    Refuse(call, "<action type=\"error\" detail=\"Nezname jmeno akce\"/>");
    return;
  }

  HttpRequest request(frame.connection != nullptr && frame.connection->IsTls());
  const QString roles = element.attribute(kOptRoles);
  const uint16_t role = roles.isEmpty() ? call.role : frame.caller.SelectRole(roles);
  const QString name = element.attribute(kName);
  path.append(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<std::size_t>(name.size()));
  // The path outlives the request, whose API path views it.
  request.api_path = std::make_unique<ApiPath>(path);
  if (request.api_path->kind() == kApiNone || request.api_path->name().empty()) {
    Refuse(call, "<action type=\"error\" detail=\"Neznamy zpusob volani.\"/>");
    return;
  }
  CopyNamespaceDeclarations(frame.request, element);
  const QByteArray body = NSquemot::InnerXml(element).toUtf8();
  const bool has_body = request.SetBody(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  request.method_flags = kMethodPost;

  NSquemot::Buffer& reply = frame.reply;
  NSquemot::BufferSegment* mark = reply.AppendMark();
  bool succeeded = false;
  if (has_body) {
    ServiceCallFrame service_frame(second.user_entry != nullptr ? second : frame.caller, &role);
    service_frame.main_database = frame.main_database;
    service_frame.query_connection = frame.query_connection;
    service_frame.archive_database = frame.archive_database;
    service_frame.live_connection = frame.live_connection;
    service_frame.connection = frame.connection;
    service_frame.host_name = frame.host_name;
    // The service's actions run one level deeper, so that calls through
    // services count against the dispatcher's nesting limit.
    service_frame.depth =
        frame.depth == std::numeric_limits<uint8_t>::max() ? frame.depth : static_cast<uint8_t>(frame.depth + 1);
    succeeded = host.ServiceCalls().ExecuteServiceCall(request, reply, service_frame) == ServiceCallResult::kDone;
  }
  if (succeeded) {
    FillMark(*mark, "<action type=\"ok\">");
  } else {
    // Whatever the service wrote stays.
    FillMark(*mark, "<action type=\"error\" detail=\"Pri provadeni doslo k chybe\">");
    call.Fail();
  }
  reply.AppendText("</action>");
}

}  // namespace vantorel
