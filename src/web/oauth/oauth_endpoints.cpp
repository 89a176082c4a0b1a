/*
 * Answers both OAuth endpoints with a head of status 501, whatever the request holds. The status
 * is stored in the request before PutHead runs, and PutHead's result goes straight to the caller.
 */
#include "web/oauth/oauth_endpoints.h"

#include "web/site/web_server.h"

namespace vantorel {

// Until the endpoints are built, both answer 501.

bool AnswerTokenEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive) {
  request.status_override = 501;
  return output.PutHead(501, &request, keep_alive, &site, true);
}

bool AnswerAuthorizationEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request,
                                 NSquemot::RequestContext& /*identity*/, bool keep_alive) {
  request.status_override = 501;
  return output.PutHead(501, &request, keep_alive, &site, true);
}

}  // namespace vantorel
