#pragma once
// The web side of the failed-login limiter, shared by the login paths and the
// token endpoint: counting a failed check, with one log line when it trips a
// limit, and the answer to a check the limiter refuses unrun.
#include <cstdint>
#include <string_view>

#include "web/request/http_request.h"
#include "web/response/response_output.h"

namespace vantorel {

class WebServer;

// A login name or client id, or the address it came from, failed too often;
// logged with both, never the secret.
inline constexpr uint32_t kMsgLoginLimitTripped = 1000990;

// Counts a failed check of `name` from `address` (IPv4, network order) and
// logs kMsgLoginLimitTripped when this failure trips a limit.
void CountFailedCheck(WebServer& site, std::string_view name, uint32_t address, int64_t now);

// 429 "Too Many Requests" with Retry-After `retry_after` seconds. False when
// the connection is to be dropped.
[[nodiscard]] bool PutTooManyRequests(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive,
                                      int64_t retry_after);

}  // namespace vantorel
