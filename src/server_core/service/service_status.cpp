/*
 * Holds a service's status as separate atomics that the loop, the control handler and other
 * threads share without a lock, and translates controls and states. Store and Load move the fields
 * in opposite orders, which ties a state to its fields. The registry uses the accept bits to
 * choose receivers, and the notices use the state names.
 */
#include "server_core/service/service_status.h"

namespace NSquemot {

uint32_t AcceptBitOfControl(uint32_t control) {
  switch (control) {
    case kControlStop:
      return kAcceptStop;
    case kControlPause:
    case kControlContinue:
      // Pause and continue share one bit, so a service accepts both or neither.
      return kAcceptPauseContinue;
    case kControlShutdown:
      return kAcceptShutdown;
    case kControlParamChange:
      return kAcceptParamChange;
    case kControlPowerEvent:
      return kAcceptPowerEvent;
    default:
      return 0;
  }
}

ServiceStatusValues ServiceStatus::Load() const {
  ServiceStatusValues values;
  // Read first, as the counterpart of Store: once the new state is seen, the loads below cannot
  // return values older than those stored with it.
  values.current_state = current_state.load(std::memory_order_acquire);
  values.controls_accepted = controls_accepted.load(std::memory_order_acquire);
  values.exit_code = exit_code.load(std::memory_order_acquire);
  values.service_specific_exit_code = service_specific_exit_code.load(std::memory_order_acquire);
  values.checkpoint = checkpoint.load(std::memory_order_acquire);
  values.wait_hint = wait_hint.load(std::memory_order_acquire);
  return values;
}

// The state goes last, so that a reader that sees the new state also sees
// the fields that belong to it.
void ServiceStatus::Store(const ServiceStatusValues& values) {
  controls_accepted.store(values.controls_accepted, std::memory_order_release);
  exit_code.store(values.exit_code, std::memory_order_release);
  service_specific_exit_code.store(values.service_specific_exit_code, std::memory_order_release);
  checkpoint.store(values.checkpoint, std::memory_order_release);
  wait_hint.store(values.wait_hint, std::memory_order_release);
  current_state.store(values.current_state, std::memory_order_release);
}

const char* ServiceStateName(uint32_t state) {
  // The order must follow the state numbers, which run without a gap from kServiceStopped to
  // kServicePaused: kServiceStopped gives index 0, "stopped". The range test keeps other numbers
  // out of the table.
  static const char* const kNames[] = {"stopped", "starting", "stopping", "running", "continuing", "pausing", "paused"};
  if (state >= kServiceStopped && state <= kServicePaused) return kNames[state - kServiceStopped];
  return "unknown";
}

}  // namespace NSquemot
