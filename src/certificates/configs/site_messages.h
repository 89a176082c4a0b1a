#pragma once
// Messages of one certificate step, collected while it runs and then given
// to the log of every site of the configuration. A site log that is an
// instance protocol receives each message with the time it arose
// (PartMessage::DeliverTo); any other log receives id and text.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "foundation/log/general_log.h"
#include "foundation/log/part_message.h"

namespace vantorel {

class ListenerSite;

class SiteMessages final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override;
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return messages_.size(); }

  // Delivers every collected message, in order, to each site's log; the
  // messages are then forgotten.
  void DeliverTo(const std::set<ListenerSite*>& sites);

 private:
  std::vector<NSquemot::PartMessage> messages_;
};

// One message straight to every site's log.
void LogToSites(const std::set<ListenerSite*>& sites, uint32_t id, const char* text);

}  // namespace vantorel
