#include "web/login/too_many_requests.h"

#include "web/site/web_server.h"

namespace vantorel {

bool PutTooManyRequests(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive,
                        int64_t retry_after) {
  request.status_override = 429;
  request.retry_after = retry_after;
  return output.PutHead(429, &request, keep_alive, &site, true);
}

}  // namespace vantorel
