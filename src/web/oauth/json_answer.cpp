#include "web/oauth/json_answer.h"

#include "server_core/settings/server_settings.h"
#include "web/response/answer_compression.h"
#include "web/site/web_server.h"

namespace vantorel {

bool PutJsonAnswer(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive, int status,
                   std::string body) {
  // The head writer names application/json for the token endpoint's
  // answers, and adds the no-store lines to a 200 of it.
  request.endpoint_flags |= kEndpointOauthToken;
  request.reply_length = body.size();
  const ServerSettings* settings = site.host().Settings();
  // Only a 200 carries Content-Encoding in its head.
  if (status == 200 && settings != nullptr) {
    CompressBuiltAnswer(request, body, settings->compression, settings->compression_min_size,
                        site.compression_statistics);
  }
  if (!output.PutHead(status, &request, keep_alive, &site, true)) return false;
  if ((request.method_flags & kMethodHead) != 0) return true;
  return output.Put(body);
}

}  // namespace vantorel
