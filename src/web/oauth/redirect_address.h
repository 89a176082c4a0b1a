#pragma once
// The client's redirect address at the authorization endpoint: whether a
// given address stays at the registered one's origin, and the Location that
// carries the code or the error back to the client.
#include <string>
#include <string_view>

namespace vantorel {

// Whether both absolute addresses have the same scheme, host (both without
// regard to case) and port (a missing port counts as the scheme's default
// for http and https). An address without "scheme://" or whose authority
// holds a backslash shares no origin.
bool SameOrigin(std::string_view a, std::string_view b);

// The Location of an authorization answer: `registered`, then "?" (or "&"
// when it already holds a "?"; nothing when it ends in "?" or "&"), then
// "code=" and `code`, or, with an error, "&error=" and the error code; then,
// when the request named a state (`state` not null), "&state=" and the state
// percent-encoded (all but the unreserved characters).
std::string AuthorizationLocation(std::string_view registered, std::string_view code, std::string_view error,
                                  const std::string_view* state);

}  // namespace vantorel
