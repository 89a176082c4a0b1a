#pragma once
// The server's own OAuth 2 endpoints: the authorization endpoint, where a
// logged-in user's browser grants a registered client a code, and the token
// endpoint, where a client exchanges a code, a refresh token or its own
// credentials for an access token. The request loop calls the token
// endpoint before its gate (the client authenticates itself) and the
// authorization endpoint behind it (a user is bound).
#include "foundation/identity/request_context.h"
#include "web/request/http_request.h"
#include "web/response/response_output.h"

namespace vantorel {

class WebServer;

// Answers a token request into `output`: 200 with the token, 400 with the
// JSON error. False when the connection is to be dropped.
[[nodiscard]] bool AnswerTokenEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive);

// Answers an authorization request of the user bound to `identity`: 307 to
// the client's redirect address with the code or the error, or a bare 400
// before that address is known. False when the connection is to be dropped.
[[nodiscard]] bool AnswerAuthorizationEndpoint(WebServer& site, ResponseOutput& output, HttpRequest& request,
                                               NSquemot::RequestContext& identity, bool keep_alive);

}  // namespace vantorel
