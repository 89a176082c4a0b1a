#pragma once
// A served request as the owner of the outgoing requests made on its
// behalf: its received headers and cookies, and its answer's header lines.
#include "server_core/net/http_client_owner.h"
#include "web/request/http_request.h"

namespace vantorel {

class RequestClientOwner final : public HttpClientOwner {
 public:
  explicit RequestClientOwner(HttpRequest& request) : request_(request) {}

  std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const override;
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const override;
  void AddAnswerHeaderLine(std::string line) override;

 private:
  HttpRequest& request_;
};

}  // namespace vantorel
