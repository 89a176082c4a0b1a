/*
 * Turns the text of an actions request into a DOM document and runs such a request through the
 * dispatcher. ParseActionsText checks the text before Qt parses it. RunServiceActions packs the
 * caller's identity, connections and depth into one frame, executes it, and flushes the collected
 * messages last, so that they follow the replies in the same buffer.
 */
#include "services/execution/service_actions.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <optional>

#include "actions/action_dispatcher.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/log/message_collector.h"
#include "services/service_registry.h"
#include "web/request/http_request.h"
#include "web/request/http_session_request.h"
#include "web/request/request_limits.h"

namespace vantorel {

bool ParseActionsText(std::string_view text, QDomDocument& document) {
  // The byte array refers to the characters of `text` without copying them, so they must stay in
  // place until parsing ends.
  const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
  // The plain-XML check runs first and short-circuits, so text it refuses never reaches setContent
  // and `document` stays as it was.
  return NSquemot::IsPlainXml(bytes, kActionsXmlDepthLimit) && document.setContent(bytes) &&
         !document.documentElement().isNull();
}

bool RunServiceActions(ServiceRegistry& registry, const QDomElement& request_element, NSquemot::Buffer& reply,
                       const ServiceCaller& caller, HttpRequest& request) {
  ActionHost* host = registry.context().ServiceActionHost();
  // All three holders must be present, though the databases inside them may still be unopened;
  // otherwise the call fails with nothing written to `reply`.
  if (host == nullptr || caller.main_database == nullptr || caller.query_connection == nullptr ||
      caller.archive_database == nullptr) {
    return false;
  }
  NSquemot::MessageCollector collector(registry.context().ServiceMessageLanguage(), &reply);
  // The view lives beside the frame because the frame keeps only a pointer to it; it is built only
  // when the caller brought no request view of its own.
  std::optional<HttpSessionRequest> view;
  ActionHttpRequest* actions_request = caller.actions_request;
  if (actions_request == nullptr) actions_request = &view.emplace(request);
  RequestFrame frame(*host, request_element, reply, caller.caller, caller.main_database, caller.query_connection,
                     caller.archive_database, collector);
  frame.live_connection = caller.live_connection;
  frame.http_request = actions_request;
  frame.connection = caller.connection;
  frame.host_name = caller.host_name;
  frame.caller_role = caller.role;
  frame.depth = caller.depth;
  // The result is taken before the flush, whose own outcome does not change what the caller is
  // told.
  const bool succeeded = ExecuteActions(frame);
  (void)collector.Flush();
  return succeeded;
}

}  // namespace vantorel
