#pragma once
// send-request: the server itself sends an HTTP(S) request to another
// server, through the instance's authorized sending, and puts the answer
// into the reply in the form the element asks for, or saves it as a file.
// Every connection it opens passes the destination rule (no requests to
// this machine or the link-local range unless allow_local_requests).
#include <string>

#include "actions/action_registry.h"
#include "actions/outbound/outbound_request_host.h"

namespace vantorel {

// The captured request with the values of the Authorization,
// Proxy-Authorization and Cookie lines of its head written as "***".
void MaskCredentialLines(std::string& captured);

class SendRequestAction final : public ActionHandler {
 public:
  // `host` outlives the registry.
  explicit SendRequestAction(OutboundRequestHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  OutboundRequestHost& host_;
};

// Registers send-request; false when it had a handler already.
[[nodiscard]] bool RegisterOutboundActions(ActionRegistry& registry, OutboundRequestHost& host);

}  // namespace vantorel
