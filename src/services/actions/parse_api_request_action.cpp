// parse-api-request: the SQL clauses a REST call's URL query turns into for
// a service, as the caller would get them.
#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

#include "actions/action_host.h"
#include "actions/reply_text.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "services/actions/service_actions.h"
#include "services/actions/service_actions_host.h"
#include "services/api/api_query_clauses.h"
#include "services/execution/service_hold.h"
#include "services/service_registry.h"
#include "users/user_entry.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// `element` brings the tag up to the open quote of its sql attribute, and the rest is written
// here, giving <where sql="..." url="..."/>. An empty `sql` drops the whole element, whatever
// `url` holds.
void AppendClause(NSquemot::Buffer& reply, const char* element, const std::u16string& sql, const std::u16string& url) {
  if (sql.empty()) return;
  reply.AppendText(element);
  AppendEscaped(reply, std::u16string_view(sql));
  reply.AppendText("\" url=\"");
  AppendEscaped(reply, std::u16string_view(url));
  reply.AppendText("\"/>");
}

// The view points into the QString's own storage and must not outlive it. A temporary passed
// within a call expression lasts until that call returns.
std::u16string_view AttributeText(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

// The reply is written as the work goes on: the start tag stops inside its type attribute, and
// each path below completes it with "ok" or "error". Any new exit must do the same and close the
// element, or the reply is left malformed.
void RunParseApiRequestAction(ServiceActionsHost& host, ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const QDomElement& element = call.element;
  reply.AppendText("<parse-api-request api=\"2.0\" type=\"");
  const QString action_attribute = QStringLiteral("action");
  const QString params_attribute = QStringLiteral("url-params");
  if (!element.hasAttribute(action_attribute) || !element.hasAttribute(params_attribute)) {
    reply.AppendText("error\" detail=\"Pozadavek neobsahuje predepsane atributy.\"/>");
    call.Fail();
    return;
  }

  const QString params = element.attribute(params_attribute);
  // The query's text outlives the request, whose raw query views it.
  const QByteArray raw_query = params.toUtf8();
  HttpRequest request(frame.connection != nullptr && frame.connection->IsTls());
  request.query = params.toStdU16String();
  request.raw_query = std::string_view(raw_query.constData(), static_cast<std::size_t>(raw_query.size()));
  ServiceRegistry& registry = host.LoadedServices();
  NSquemot::MessageCollector collector(registry.context().ServiceMessageLanguage(), &reply);
  const QString roles = element.attribute(QStringLiteral("opt-roles"));
  // Without `opt-roles` the call's own role applies; otherwise the caller's SelectRole decides
  // from the given text.
  const uint16_t role = roles.isEmpty() ? call.role : frame.caller.SelectRole(roles);

  bool accessible = false;
  ServiceHold hold;
  std::unique_ptr<ServerDatabase>* main_database = frame.main_database;
  // The frame may have no database slot at all, or an empty one, which is opened only now that it
  // is needed. The order of the tests keeps a null slot from being dereferenced.
  if (main_database != nullptr &&
      (*main_database != nullptr || registry.context().OpenMainDatabase(*main_database, collector))) {
    const UserEntry* caller = CallerEntry(frame);
    SoapService* service = registry.GetService(**main_database, AttributeText(element.attribute(action_attribute)),
                                               caller != nullptr ? caller->key() : 0, role, &collector, &accessible);
    if (service != nullptr) hold = ServiceHold(*service);
  }
  // A missing slot, a failed open and a null service all end here. `accessible` starts false, so
  // the first two are reported as a service that is not accessible.
  if (hold.service() == nullptr) {
    reply.AppendText(accessible ? "error\" detail=\"Sluzbu se nepodarilo nacist.\">"
                                : "error\" detail=\"Sluzba neni pristupna.\">");
    (void)collector.Flush();
    reply.AppendText("</parse-api-request>");
    call.Fail();
    return;
  }
  ApiQueryClauses clauses;
  std::u16string failed;
  const bool built = BuildApiQueryClauses(*hold.service(), request, clauses, failed);
  // The clauses and the failure text are held in locals, so the service is let go before the reply
  // is written.
  hold.Release();
  if (built) {
    reply.AppendText("ok\">");
    AppendClause(reply, "<where sql=\"", clauses.where, clauses.where_url);
    AppendClause(reply, "<sort sql=\"", clauses.sort, clauses.sort_url);
    AppendClause(reply, "<page sql=\"", clauses.page, clauses.page_url);
  } else {
    reply.AppendText(
        "error\" detail=\"Pri parsovani URL parametru doslo k chybe.\"><error number=\"0\" severity=\"error\" "
        "detail=\"");
    // The failure text goes inside an attribute, so it is escaped like the clauses.
    AppendEscaped(reply, std::u16string_view(failed));
    reply.AppendText("\"/>");
    call.Fail();
  }
  reply.AppendText("</parse-api-request>");
}

}  // namespace vantorel
