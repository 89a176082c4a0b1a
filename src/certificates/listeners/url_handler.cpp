/*
 * Default behaviour of a URL handler: match by host alone, count the hit and answer zero.
 */
#include "certificates/listeners/url_handler.h"

#include <string_view>

namespace vantorel {

// Without a configured host everything matches, even null; otherwise the comparison is exact,
// including case.
bool UrlHandler::Match(const char* /*head*/, std::size_t /*head_length*/, const char* host) const {
  if (!host_) return true;
  if (host == nullptr) return false;
  return std::string_view(host) == *host_;
}

uint8_t UrlHandler::Handle(NSquemot::Socket& /*connection*/, char* /*head*/, std::size_t /*head_capacity*/,
                           std::size_t /*head_length*/, char* /*response*/, std::size_t /*response_capacity*/,
                           const char* /*host*/) {
  CountHit();
  return 0;
}

}  // namespace vantorel
