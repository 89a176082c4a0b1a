#include "certificates/listeners/url_handler.h"

#include <string_view>

namespace vantorel {

bool UrlHandler::Match(const char* /*head*/, std::size_t /*head_length*/, const char* host) const {
  if (!host_) return true;
  if (host == nullptr) return false;
  return std::string_view(host) == *host_;
}

bool UrlHandler::Handle(NSquemot::Socket* /*connection*/, const char* /*head*/, std::size_t /*head_length*/) {
  CountHit();
  return false;
}

}  // namespace vantorel
