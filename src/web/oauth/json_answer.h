#pragma once
// Writes a JSON answer the server built (the token endpoint's) behind its
// head: the head names the JSON type and, for a token, forbids caching; a
// 200 body is compressed when the site compresses and the client accepts it.
#include <string>

#include "web/request/http_request.h"
#include "web/response/response_output.h"

namespace vantorel {

class WebServer;

// False when the connection is to be dropped.
[[nodiscard]] bool PutJsonAnswer(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive,
                                 int status, std::string body);

}  // namespace vantorel
