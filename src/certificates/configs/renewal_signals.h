#pragma once
// How the certificate code paces the housekeeping loop: it wakes the loop
// when a registration or unregistration moves the earliest renewal time, and
// the renewal pass shortens the loop's wait. The composition root connects
// the loop; ProcessRenewalSignals() is the process's own event and wait.
#include <cstdint>

namespace vantorel {

class RenewalSignals {
 public:
  virtual ~RenewalSignals() = default;
  // Sets the loop's wake event (HousekeepingEvent).
  virtual void WakeHousekeeping() = 0;
  // The loop's next wait in milliseconds (HousekeepingWait), and setting it.
  virtual uint32_t HousekeepingWait() const = 0;
  virtual void SetHousekeepingWait(uint32_t milliseconds) = 0;
};

// HousekeepingEvent and HousekeepingWait of this process.
RenewalSignals& ProcessRenewalSignals();

}  // namespace vantorel
