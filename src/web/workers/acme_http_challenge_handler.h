#pragma once
// The answer to an ACME http-01 challenge: registered for the challenge's
// path, it answers a GET with the key authorization before any site sees the
// request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "certificates/listeners/listener_registry.h"
#include "certificates/listeners/url_handler.h"

namespace vantorel {

class AcmeHttpChallengeHandler : public UrlHandler {
 public:
  AcmeHttpChallengeHandler(ListenerRegistry* owner, std::string path, std::optional<std::string> host, std::string body,
                           std::string content_type)
      : UrlHandler(owner, std::move(path), std::move(host)),
        body_(std::move(body)),
        content_type_(std::move(content_type)) {}

  // A head longer than 3 bytes that begins with "GET", and the host rule of
  // the base.
  bool Match(const char* head, std::size_t head_length, const char* host) const override;
  // Sends the body behind a 200 head (Connection: Close), counts the hit and
  // answers kHandlerAnswered.
  uint8_t Handle(NSquemot::Socket& connection, char* head, std::size_t head_capacity, std::size_t head_length,
                 char* response, std::size_t response_capacity, const char* host) override;

  const std::string& Body() const { return body_; }
  const std::string& ContentType() const { return content_type_; }

 private:
  std::string body_;
  std::string content_type_;
};

// The maker the ACME client answers http-01 challenges with: an
// AcmeHttpChallengeHandler whose body is the key authorization, as
// "text/plain".
ListenerRegistry::HandlerRef MakeAcmeHttpChallengeHandler(ListenerRegistry* registry, const std::string& path,
                                                          const std::optional<std::string>& host,
                                                          const std::string& key_authorization);

}  // namespace vantorel
