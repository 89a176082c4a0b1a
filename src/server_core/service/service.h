#pragma once
// One service of the process: its status and the events through which the
// control handler, other threads and the service's own loop talk to each
// other. A request (stop, pause, continue, save, parameter change) sets its
// request event; the loop handles it, settles the state and sets the
// matching acknowledgement, on which the ...AndWait callers wait. Wake is an
// auto-reset event: one wake runs one idle pass.
//
// Outside console mode the service enters the process's control registry
// (the stand-in for a service manager's handler registration) and reports
// its status changes to the service manager; in console mode nothing is
// registered and every report answers true.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/event.h"
#include "server_core/service/service_status.h"

namespace NSquemot {

// The requests of a service, in the order in which its loop waits for them.
enum ServiceRequest : uint8_t {
  kRequestStop,
  kRequestPause,
  kRequestContinue,
  kRequestSave,
  kRequestParamChange,
  kRequestWake,
};
inline constexpr std::size_t kServiceRequestCount = 6;

// Whether the service is an instance's main service: the process-wide
// controls (reload, pause, continue, power event) go to the main services
// only, and the service manager is ready once each slot's main service has
// settled.
enum class ServiceRole : uint8_t { kInstanceMain, kSubService };

// How long a pending state may last before the service manager gives up.
inline constexpr uint32_t kPendingWaitHint = 30000;
// The time-out of each wait of a service loop, at construction.
inline constexpr uint32_t kDefaultLoopTimeout = 1000;

class Service {
 public:
  // `service_name` null: the product word.
  explicit Service(const char* service_name, ServiceRole role = ServiceRole::kSubService);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Sets every acknowledgement, so that no waiter is left behind, and reports
  // the state stopped.
  virtual ~Service();

  // Called by the control handler first, with what the handler got.
  virtual void OnControl(uint32_t control, uint32_t event_type, void* event_data);

  const std::string& name() const { return name_; }
  ServiceRole role() const { return role_; }
  ServiceStatus& status() { return status_; }
  const ServiceStatus& status() const { return status_; }
  bool IsPaused() const { return status_.current_state.load(std::memory_order_acquire) == kServicePaused; }
  std::atomic<uint32_t>& loop_timeout() { return loop_timeout_; }

  // The request events in loop order (stop, pause, continue, save, parameter
  // change, wake), for WaitAny.
  const std::array<Event*, kServiceRequestCount>& RequestEvents() const { return request_pointers_; }
  const EventPtr& request(ServiceRequest which) const { return requests_[which]; }
  const EventPtr& acknowledgement(ServiceRequest which) const { return acknowledgements_[which]; }

  // Reports the current status; true in console mode. The loops set the
  // settled states with SetStatus and report them.
  [[nodiscard]] bool ReportStatus();
  void SetStatus(const ServiceStatusValues& values) { status_.Store(values); }
  // Progress of a pending state: checkpoint + 1, the new wait hint, report.
  [[nodiscard]] bool Checkpoint(uint32_t wait_hint_ms);

  // Stop pending (no controls accepted), report, set the stop request.
  void Stop();
  // Stop unless already stop pending, then wait without limit for the
  // stopped acknowledgement (set when the service object is destroyed).
  void StopAndWait();
  // Pause pending, report, set the pause request.
  void Pause();
  void PauseAndWait();
  // Continue pending, report, set the continue request.
  void Continue();
  void ContinueAndWait();
  void RequestSave() { requests_[kRequestSave]->Set(); }
  void SaveAndWait();
  void Wake() { requests_[kRequestWake]->Set(); }
  void WakeAndWait();

 protected:
  // Leaves the control registry; a derived class calls it first in its
  // destructor, so that no control reaches a half-destroyed object. Calling
  // it again does nothing.
  void LeaveControlRegistry();

 private:
  // Enters a pending state with the basic or no controls and a 30 s hint.
  void EnterPending(uint32_t state, uint32_t controls);
  // Sets `which` and waits for its acknowledgement; the acknowledgement is
  // held through the wait, which may outlive this object.
  void RequestAndWait(ServiceRequest which);

  const std::string name_;
  const ServiceRole role_;
  std::array<EventPtr, kServiceRequestCount> requests_;
  std::array<EventPtr, kServiceRequestCount> acknowledgements_;
  std::array<Event*, kServiceRequestCount> request_pointers_{};
  std::atomic<uint32_t> loop_timeout_{kDefaultLoopTimeout};
  ServiceStatus status_;
  std::atomic<bool> registered_{false};
  // The state of the last report that reached the service manager; a new
  // state is announced once.
  std::atomic<uint32_t> reported_state_{0};
};

}  // namespace NSquemot
