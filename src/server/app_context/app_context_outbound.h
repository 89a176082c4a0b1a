#pragma once
// The instance behind send-request: its cert_path and allow_local_requests
// settings, the context's authorized sending and its file output.
#include "actions/outbound/outbound_request_host.h"

namespace vantorel {

class AppContext;

class AppContextOutbound final : public OutboundRequestHost {
 public:
  AppContextOutbound(AppContext& context, FileOutputHost& file_output) : context_(context), file_output_(file_output) {}

  OutboundSettings OutboundRequestSettings() const override;
  [[nodiscard]] bool SendAuthorizedRequest(HttpClientMessage& message, AuthorizedRequest request,
                                           NSquemot::GeneralLog* log) override;
  FileOutputHost& AnswerFileOutputHost() override;

 private:
  AppContext& context_;
  FileOutputHost& file_output_;
};

}  // namespace vantorel
