#pragma once
// What the send-request action needs of the instance beyond the action
// host: the settings of outgoing requests, the authorized sending of the
// application context (Authorization by kind, bearers from the token cache,
// server-authentication profiles from the main database) and the file
// output an answer saved as a file goes through. The composition root
// implements it; tests use a recording fake.
#include <string>

#include "users/oauth_client_request.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class FileOutputHost;

struct OutboundSettings {
  std::string cert_path;  // cert_path; empty: client certificates off
  bool allow_local_requests = false;
};

class OutboundRequestHost {
 public:
  OutboundRequestHost() = default;
  OutboundRequestHost(const OutboundRequestHost&) = delete;
  OutboundRequestHost& operator=(const OutboundRequestHost&) = delete;

  virtual OutboundSettings OutboundRequestSettings() const = 0;
  // Sends the request through the application context; false without
  // sending when no credential could be had (the log names why).
  [[nodiscard]] virtual bool SendAuthorizedRequest(HttpClientMessage& message, AuthorizedRequest request,
                                                   NSquemot::GeneralLog* log) = 0;
  virtual FileOutputHost& AnswerFileOutputHost() = 0;

 protected:
  ~OutboundRequestHost() = default;
};

}  // namespace vantorel
