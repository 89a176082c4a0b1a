#pragma once
// The form of the server information a request asks for.

namespace vantorel {

class HttpRequest;

// Whether the query's "output" parameter asks for JSON: any value but "xml"
// (in any case) does; without the parameter the answer is XML. Reads the
// query into the request's parameters.
[[nodiscard]] bool WantsServerInfoJson(HttpRequest& request);

}  // namespace vantorel
