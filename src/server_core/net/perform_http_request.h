#pragma once
// The outgoing HTTP request engine: one HTTP/1.1 request over plain TCP or
// verified TLS, its answer read into an HttpClientMessage. It follows
// redirects, retries once on a stale connection or a first 400, keeps one
// deadline for the whole call and a size limit for the body, and parks
// reusable connections in a pool. On failure the message's body holds an
// English error text followed by its subject (mostly the URL).
#include <cstdint>
#include <string>
#include <vector>

#include "server_core/net/destination_check.h"
#include "server_core/net/host_name_lookup.h"
#include "server_core/net/http_client_message.h"
#include "server_core/net/http_client_pool.h"

namespace vantorel {

inline constexpr uint32_t kDefaultHttpTimeout = 30000;
inline constexpr uint64_t kDefaultHttpSizeLimit = 104857600;
// Attempts a request may make (redirects and retries), before the retries
// each add one, up to kMostHttpAttempts.
inline constexpr uint32_t kHttpRedirectAllowance = 30;
inline constexpr uint32_t kMostHttpAttempts = 255;

struct HttpRequestParams {
  const char* url = nullptr;
  uint16_t expected_status = 0;  // 0: any
  const char* body = nullptr;    // with a body the default method is POST
  uint32_t body_length = 0;
  const char* body_type = nullptr;  // null: "text/xml"
  uint32_t timeout_ms = 0;          // 0: kDefaultHttpTimeout
  uint64_t size_limit = 0;          // 0: kDefaultHttpSizeLimit
  bool send_owner_headers = false;
  // Complete header lines ("Name: value") without line ends.
  const std::vector<std::string>* extra_headers = nullptr;
  const char* source_address = nullptr;  // host name or dotted IPv4
  HttpClientPool* name_cache = nullptr;
  const char* method = nullptr;  // null: POST with a body, else GET
  HttpClientPool* pool = nullptr;
  // Receives the addresses, the head and the body sent last.
  std::string* trace = nullptr;
  const char* certificate_file = nullptr;  // client certificate chain (PEM)
  const char* key_file = nullptr;
  // The name lookup; tests put a scripted one in.
  HostNameLookup* lookup = nullptr;
  // With a check, every address the request is about to reach (first hop,
  // redirects, parked connections) must pass it; a refused one fails the
  // request before anything is sent.
  const DestinationCheck* destination = nullptr;
};

// Sends the request and reads the answer into `message` (which callers
// Reset between requests). True when an answer was read and, with an
// expected status, the final status equals it.
[[nodiscard]] bool PerformHttpRequest(HttpClientMessage& message, const HttpRequestParams& params);

// PerformHttpRequest with the process's pool as connection pool and as
// name cache, each only when asked.
[[nodiscard]] bool SendHttpRequest(HttpClientMessage& message, HttpRequestParams params, bool use_pool,
                                   bool use_name_cache);

}  // namespace vantorel
