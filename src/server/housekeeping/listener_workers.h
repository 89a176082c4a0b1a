#pragma once
// The listener figures the housekeeping loop sizes the idle HTTP workers by
// (the process's listener registry), and the outbound-HTTP maintenance it runs
// on quiet passes. The figures come from the process's listener registry;
// until the outbound side exists a stand-in for the maintenance has no
// certificate and never lowers the loop's wait.
#include <cstdint>

#include "server_core/housekeeping/listener_worker_figures.h"

namespace vantorel {

class HttpMaintenance {
 public:
  virtual ~HttpMaintenance() = default;

  // The certificate pass; may lower HousekeepingWait. Answers the next due
  // time.
  virtual int64_t RenewCertificates(int64_t now, bool forced) = 0;
  // Closes pooled outgoing connections whose keep-alive ran out; may lower
  // HousekeepingWait.
  virtual uint32_t ReapIdleHttpConnections(int64_t now) = 0;
};

HttpMaintenance& StandInHttpMaintenance();

}  // namespace vantorel
