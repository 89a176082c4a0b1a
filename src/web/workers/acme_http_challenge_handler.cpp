#include "web/workers/acme_http_challenge_handler.h"

#include <string_view>

#include "foundation/net/socket.h"
#include "web/request/http_request.h"
#include "web/response/response_head.h"

namespace vantorel {

bool AcmeHttpChallengeHandler::Match(const char* head, std::size_t head_length, const char* host) const {
  if (head == nullptr || head_length <= 3 || !std::string_view(head, head_length).starts_with("GET")) return false;
  return UrlHandler::Match(head, head_length, host);
}

uint8_t AcmeHttpChallengeHandler::Handle(NSquemot::Socket& connection, char* /*head*/, std::size_t /*head_capacity*/,
                                         std::size_t /*head_length*/, char* response, std::size_t response_capacity,
                                         const char* /*host*/) {
  HttpRequest request(connection.IsSecure());
  request.reply_length = body_.size();
  // Without a site the head writer writes no content type of its own (it
  // would look the type up in the site's table); the answer still names
  // its type, as a line of the handler's own.
  if (!content_type_.empty()) request.output_header_lines.insert("Content-Type: " + content_type_);
  const std::size_t length =
      WriteResponseHead(response, response_capacity, 200, &request, false, false, nullptr, false);
  if (length != 0 && connection.Write(response, static_cast<int>(length)) >= 0 && !body_.empty()) {
    (void)connection.Write(body_.data(), static_cast<int>(body_.size()));
  }
  CountHit();
  return kHandlerAnswered;
}

ListenerRegistry::HandlerRef MakeAcmeHttpChallengeHandler(ListenerRegistry* registry, const std::string& path,
                                                          const std::optional<std::string>& host,
                                                          const std::string& key_authorization) {
  return std::make_shared<AcmeHttpChallengeHandler>(registry, path, host, key_authorization, "text/plain");
}

}  // namespace vantorel
