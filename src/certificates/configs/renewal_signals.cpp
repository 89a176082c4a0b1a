/*
 * Binds the interface that paces the housekeeping loop to the process-wide event and wait value,
 * keeping no copy of either.
 */
#include "certificates/configs/renewal_signals.h"

#include "server_core/housekeeping/housekeeping_event.h"

namespace vantorel {
namespace {

class ProcessSignals final : public RenewalSignals {
 public:
  void WakeHousekeeping() override { SetHousekeepingEvent(); }
  // The leading :: reaches the namespace function; unqualified, the name would find this member
  // instead.
  uint32_t HousekeepingWait() const override { return ::vantorel::HousekeepingWait().load(); }
  void SetHousekeepingWait(uint32_t milliseconds) override { ::vantorel::HousekeepingWait().store(milliseconds); }
};

}  // namespace

RenewalSignals& ProcessRenewalSignals() {
  static ProcessSignals process_signals;
  return process_signals;
}

}  // namespace vantorel
