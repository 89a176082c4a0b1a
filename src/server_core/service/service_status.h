#pragma once
// The status of a service as the service manager sees it: its state, the
// controls it accepts now, exit codes, progress checkpoint and wait hint,
// with the state, control and accept values of the Windows service model
// that the service loops speak.
#include <atomic>
#include <cstdint>

namespace NSquemot {

// Service states.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Controls handed to a service's control handler.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kControlParamChange = 6;
inline constexpr uint32_t kControlPowerEvent = 13;

// Bits of the accepted controls.
inline constexpr uint32_t kAcceptStop = 0x01;
inline constexpr uint32_t kAcceptPauseContinue = 0x02;
inline constexpr uint32_t kAcceptShutdown = 0x04;
inline constexpr uint32_t kAcceptParamChange = 0x08;
inline constexpr uint32_t kAcceptPowerEvent = 0x40;
// Stop, shutdown and power event: what a starting or pausing service takes.
inline constexpr uint32_t kAcceptBasic = kAcceptStop | kAcceptShutdown | kAcceptPowerEvent;
// What a running or paused instance takes: the basic ones, pause and
// continue, parameter change.
inline constexpr uint32_t kAcceptAll = kAcceptBasic | kAcceptPauseContinue | kAcceptParamChange;

// The service type of every service of the process: several services share it.
inline constexpr uint32_t kServiceShareProcess = 0x20;

// The accept bit a control needs; 0 for a control that needs none
// (interrogate) or that no bit names.
uint32_t AcceptBitOfControl(uint32_t control);

// One consistent copy of the status fields.
struct ServiceStatusValues {
  uint32_t current_state = kServiceStartPending;
  uint32_t controls_accepted = kAcceptBasic;
  uint32_t exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t checkpoint = 0;
  uint32_t wait_hint = 0;
};

// The status record. The control handler, other threads and the service's
// own loop read and write it, so each field is atomic; a report reads each
// field once.
struct ServiceStatus {
  const uint32_t service_type = kServiceShareProcess;
  std::atomic<uint32_t> current_state{kServiceStartPending};
  std::atomic<uint32_t> controls_accepted{kAcceptBasic};
  std::atomic<uint32_t> exit_code{0};
  std::atomic<uint32_t> service_specific_exit_code{0};
  std::atomic<uint32_t> checkpoint{0};
  std::atomic<uint32_t> wait_hint{0};

  ServiceStatusValues Load() const;
  void Store(const ServiceStatusValues& values);
};

// "stopped", "starting", "stopping", "running", "continuing", "pausing",
// "paused" for the states 1 to 7, "unknown" for any other.
const char* ServiceStateName(uint32_t state);

}  // namespace NSquemot
