#pragma once
// Sends a token cache's requests to the test provider for real, through a
// pool of its own that trusts the provider's test CA.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "server_core/net/http_client_message.h"
#include "server_core/net/http_client_pool.h"
#include "server_core/net/perform_http_request.h"

namespace vantorel::test_support {

class ProviderRequestSender {
 public:
  explicit ProviderRequestSender(std::string ca_file) : ca_file_(std::move(ca_file)) {}

  bool Send(HttpClientMessage& message, const HttpRequestParams& params) {
    HttpRequestParams own = params;
    own.pool = &pool_;
    own.name_cache = &pool_;
    std::unique_lock<std::mutex> first(first_mutex_);
    if (!first_sent_) {
      // The pool makes its TLS context at its first request, reading
      // SSL_CERT_FILE then.
      first_sent_ = true;
      ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
      const bool sent = PerformHttpRequest(message, own);
      ::unsetenv("SSL_CERT_FILE");
      return sent;
    }
    first.unlock();
    return PerformHttpRequest(message, own);
  }

 private:
  const std::string ca_file_;
  std::mutex first_mutex_;
  bool first_sent_ = false;  // guarded by first_mutex_
  HttpClientPool pool_;
};

}  // namespace vantorel::test_support
