#pragma once
// The answer to a check the failed-login limiter refuses unrun.
#include <cstdint>

#include "web/request/http_request.h"
#include "web/response/response_output.h"

namespace vantorel {

class WebServer;

// 429 "Too Many Requests" with Retry-After `retry_after` seconds. False when
// the connection is to be dropped.
[[nodiscard]] bool PutTooManyRequests(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive,
                                      int64_t retry_after);

}  // namespace vantorel
