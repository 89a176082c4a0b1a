#pragma once
// Texts of the authentication front that carry request values: escaped for
// the page they go into, with secrets masked before a log line is written,
// and the checks a login request's addresses pass.
#include <cstdint>
#include <string>
#include <string_view>

#include "server_core/process/service_unit.h"  // HasControlCharacter
#include "users/secret_texts.h"                // MaskSecrets
#include "web/request/http_request.h"

namespace vantorel {

// & < > " ' as entities, CR as a character reference and the other
// controls (but TAB and LF) as "?": the XML escaping, which HTML reads too.
std::string HtmlEscape(std::string_view text);
// Whether the IPv4 address (network order) is a loopback address.
bool IsLoopbackAddress(uint32_t address);

// A form login from another site: Sec-Fetch-Site "cross-site", or an Origin
// (without one, a Referer) whose host is not the request's Host. Scheme and
// port are not compared: a TLS proxy in front changes them. A request that
// sends none of these passes.
bool IsCrossSiteLogin(const HttpRequest& request);

// The text of an unauthorised API request for the log: raw path, masked raw
// query, every header (Authorization and Cookie values empty) and the
// masked body.
std::string UnauthorisedRequestText(const HttpRequest& request);
// The same text without the status: how a service call is logged.
std::string ServiceRequestText(const HttpRequest& request);

}  // namespace vantorel
