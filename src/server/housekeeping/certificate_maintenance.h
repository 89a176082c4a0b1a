#pragma once
// The maintenance the housekeeping loop runs on its quiet passes, connected
// to the certificate code: the renewal pass over the listener registry,
// paced by the loop's own wait and event. Closing idle outgoing connections
// is left to the maintenance given (the aging pass over the process's
// outgoing connection pool).
#include <atomic>
#include <cstdint>

#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/renewal_signals.h"
#include "server/housekeeping/listener_workers.h"
#include "server_core/housekeeping/housekeeping_event.h"

namespace vantorel {

// The certificate code's view of one housekeeping loop: its event and wait.
class HousekeepingRenewalSignals final : public RenewalSignals {
 public:
  HousekeepingRenewalSignals(std::atomic<uint32_t>& wait, HousekeepingEvent& event) : wait_(wait), event_(event) {}

  void WakeHousekeeping() override { event_.Set(); }
  uint32_t HousekeepingWait() const override { return wait_.load(std::memory_order_relaxed); }
  void SetHousekeepingWait(uint32_t milliseconds) override { wait_.store(milliseconds, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t>& wait_;
  HousekeepingEvent& event_;
};

class CertificateMaintenance final : public HttpMaintenance {
 public:
  // `environment` names the registry and the signals of the loop that runs
  // this; `connections` closes idle outgoing connections.
  CertificateMaintenance(const CertificateEnvironment& environment, HttpMaintenance& connections)
      : environment_(environment), connections_(connections) {}

  int64_t RenewCertificates(int64_t now, bool forced) override;
  uint32_t ReapIdleHttpConnections(int64_t now) override { return connections_.ReapIdleHttpConnections(now); }

 private:
  CertificateEnvironment environment_;
  HttpMaintenance& connections_;
};

// The process's: the process registry, issuer and clock, HousekeepingWait and
// the process's housekeeping event.
const CertificateEnvironment& ProcessCertificateEnvironment();
HttpMaintenance& ProcessHttpMaintenance();

}  // namespace vantorel
