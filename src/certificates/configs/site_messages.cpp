/*
 * Buffers log messages and replays the whole buffer into one site log after another, so sites
 * outside and messages inside keep each log's order.
 */
#include "certificates/configs/site_messages.h"

#include "certificates/listeners/listener_site.h"
#include "foundation/log/protocol.h"

namespace vantorel {

uint32_t SiteMessages::LogText(uint32_t id, const char* text) {
  // Id 0 is dropped here and never reaches a log.
  if (id != 0) messages_.emplace_back(id, text);
  return 0;
}

void SiteMessages::DeliverTo(const std::set<ListenerSite*>& sites) {
  for (ListenerSite* site : sites) {
    NSquemot::GeneralLog* log = site != nullptr ? site->Log() : nullptr;
    if (log == nullptr) continue;
    auto* protocol = dynamic_cast<NSquemot::Protocol*>(log);
    for (const NSquemot::PartMessage& message : messages_) {
      if (protocol != nullptr) {
        message.DeliverTo(*protocol);
      } else {
        log->LogText(message.id(), message.text());
      }
    }
  }
  // Cleared only after the last site, since each needs the full list; with no sites the messages
  // are lost.
  messages_.clear();
}

void LogToSites(const std::set<ListenerSite*>& sites, uint32_t id, const char* text) {
  SiteMessages messages;
  messages.LogText(id, text);
  messages.DeliverTo(sites);
}

}  // namespace vantorel
