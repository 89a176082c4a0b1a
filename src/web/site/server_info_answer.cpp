// The server information: versions and login methods, as XML or as JSON
// as the "output" parameter asks.
#include <string>
#include <utility>

#include "foundation/buffer/buffer.h"
#include "server_core/process/process_init.h"
#include "server_core/process/server_info.h"
#include "server_core/settings/server_settings.h"
#include "web/site/request_loop.h"
#include "web/site/server_info_form.h"
#include "web/site/web_server.h"

namespace vantorel {

bool RequestLoop::AnswerServerInfo(HttpRequest& request) {
  const ServerSettings* settings = site_.host().Settings();
  if (settings == nullptr) return Put(503, &request);
  const bool xml = !WantsServerInfoJson(request);
  NSquemot::Buffer reply;
  (void)WriteServerInfo(reply, xml ? "server-info" : nullptr, !xml, *settings, BuildNumber());
  reply.AppendText(xml ? "\"/>" : "\"}");
  std::string body;
  reply.MoveToStdString(body);
  request.reply_type = xml ? "text/xml; charset=utf-8" : "application/json; charset=utf-8";
  return PutBuilt(request, std::move(body));
}

}  // namespace vantorel
