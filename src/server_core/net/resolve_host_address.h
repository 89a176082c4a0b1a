#pragma once
// Name resolution of the outgoing HTTP client, cached in the HttpClientPool.
#include <cstdint>

#include "server_core/net/host_name_lookup.h"
#include "server_core/net/http_client_pool.h"

namespace vantorel {

// Longest host name that is looked up (bytes, terminator excluded).
inline constexpr std::size_t kMaxHostNameLength = 255;

// The IPv4 address (network byte order) of the UTF-8 host `name`, or 0. With
// a pool, a cached address answers at once and a new one is cached. The
// lookup asks for IPv4 only: the client's sockets are IPv4, so a name with
// only IPv6 addresses answers 0. A lookup still running after `timeout_ms`
// is cancelled and, when it cannot be cancelled, waited for, so nothing
// arrives after the answer. Failures answer 0 and log nothing (callers log).
uint32_t ResolveHostAddress(const char* name, HttpClientPool* pool, uint32_t timeout_ms,
                            HostNameLookup& lookup = SystemHostNameLookup());

}  // namespace vantorel
