/*
 * Supplies send-request with settings read from the context at each call, with the context's
 * authorized sending, and with the file output host given at construction, which must outlive this
 * object.
 */
#include "server/app_context/app_context_outbound.h"

#include <utility>

#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

OutboundSettings AppContextOutbound::OutboundRequestSettings() const {
  OutboundSettings settings;
  const ServerSettings& values = context_.settings();
  settings.cert_path = values.cert_path.value_or(std::string());
  settings.allow_local_requests = values.Flag(flag::allow_local_requests);
  return settings;
}

bool AppContextOutbound::SendAuthorizedRequest(HttpClientMessage& message, AuthorizedRequest request,
                                               NSquemot::GeneralLog* log) {
  // The request came by value, so it is moved on rather than copied.
  return context_.SendAuthorizedRequest(message, std::move(request), log);
}

FileOutputHost& AppContextOutbound::AnswerFileOutputHost() { return file_output_; }

}  // namespace vantorel
