#pragma once
// The listener figures the housekeeping loop sizes the idle HTTP workers by
// (the process's listener registry), and the outbound-HTTP maintenance it runs
// on quiet passes: the certificate pass and the aging pass over the outgoing
// connection pool.
#include <atomic>
#include <cstdint>

#include "server_core/housekeeping/listener_worker_figures.h"
#include "server_core/net/http_client_pool.h"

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

// The aging pass over one pool, lowering one loop's wait; it renews no
// certificate.
class PoolAgingMaintenance final : public HttpMaintenance {
 public:
  PoolAgingMaintenance(HttpClientPool& pool, std::atomic<uint32_t>& wait) : pool_(pool), wait_(wait) {}

  int64_t RenewCertificates(int64_t /*now*/, bool /*forced*/) override { return 0; }
  uint32_t ReapIdleHttpConnections(int64_t now) override {
    return vantorel::ReapIdleHttpConnections(pool_, now, wait_);
  }

 private:
  HttpClientPool& pool_;
  std::atomic<uint32_t>& wait_;
};

// The process's: the process's pool and HousekeepingWait.
HttpMaintenance& ProcessPoolAgingMaintenance();

}  // namespace vantorel
