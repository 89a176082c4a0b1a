/*
 * Turns calls and controls into events for a service's loop and keeps the service's status. Stop,
 * Pause and Continue store and report a pending state, then set a request event; the ...AndWait
 * forms also wait for the matching acknowledgement. Waiters hold the event themselves, because the
 * service may be destroyed during the wait; its destructor sets the acknowledgements to release
 * them.
 */
#include "server_core/service/service.h"

#include "server_core/instances/instance_table.h"
#include "server_core/process/process_flags.h"
#include "server_core/service/service_control_registry.h"
#include "server_core/service/service_manager_notice.h"

namespace NSquemot {

Service::Service(const char* service_name, ServiceRole role)
    : name_(service_name != nullptr ? service_name : vantorel::kProductWord), role_(role) {
  ServiceStatusValues start;
  start.current_state = kServiceStartPending;
  start.controls_accepted = kAcceptBasic;
  start.wait_hint = kPendingWaitHint;
  status_.Store(start);
  for (std::size_t i = 0; i < kServiceRequestCount; ++i) {
    requests_[i] = Event::Create(i == kRequestWake ? EventReset::kAuto : EventReset::kManual);
    acknowledgements_[i] = Event::Create(EventReset::kManual);
    request_pointers_[i] = requests_[i].get();
  }
  // Registration follows the status and the events, because another thread may deliver a control
  // as soon as the service is registered.
  if (!vantorel::IsProcessConsoleMode()) {
    ProcessControlRegistry().Register(*this);
    registered_.store(true, std::memory_order_release);
  }
}

Service::~Service() {
  // Comes first, so that no control can store a pending state over the stopped state set below.
  LeaveControlRegistry();
  for (const EventPtr& acknowledgement : acknowledgements_) acknowledgement->Set();
  ServiceStatusValues stopped;
  stopped.current_state = kServiceStopped;
  stopped.controls_accepted = kAcceptBasic;
  status_.Store(stopped);
  (void)ReportStatus();  // nobody is left to act on a failed report
}

void Service::OnControl(uint32_t, uint32_t, void*) {}

void Service::LeaveControlRegistry() {
  if (registered_.exchange(false, std::memory_order_acq_rel)) ProcessControlRegistry().Unregister(*this);
}

bool Service::ReportStatus() {
  if (vantorel::IsProcessConsoleMode()) return true;
  // Report updates this copy when the notice goes out. After a failure it keeps the old state, so
  // the next report announces the change again.
  uint32_t reported = reported_state_.load(std::memory_order_acquire);
  const bool sent =
      ProcessServiceManagerNotice().Report(name_, role_ == ServiceRole::kInstanceMain, status_.Load(), reported);
  reported_state_.store(reported, std::memory_order_release);
  return sent;
}

bool Service::Checkpoint(uint32_t wait_hint_ms) {
  // If the pending state was already announced, the report carries just the new hint: 5000 ms goes
  // out as EXTEND_TIMEOUT_USEC=5000000.
  status_.checkpoint.fetch_add(1, std::memory_order_acq_rel);
  status_.wait_hint.store(wait_hint_ms, std::memory_order_release);
  return ReportStatus();
}

// Callers set the request event after this. In the other order the loop could settle the state
// first and then have it overwritten by the pending one.
void Service::EnterPending(uint32_t state, uint32_t controls) {
  ServiceStatusValues pending;
  pending.current_state = state;
  pending.controls_accepted = controls;
  pending.wait_hint = kPendingWaitHint;
  status_.Store(pending);
  (void)ReportStatus();  // a lost report does not hold the request back
}

void Service::Stop() {
  EnterPending(kServiceStopPending, 0);
  // Held here: a waiter may destroy the service as soon as the event is set.
  const EventPtr request = requests_[kRequestStop];
  request->Set();
}

void Service::StopAndWait() {
  // Not reset, unlike in PauseAndWait: the destructor sets it for the last time, and wiping that
  // out would leave the wait without an end.
  const EventPtr stopped = acknowledgements_[kRequestStop];
  if (status_.current_state.load(std::memory_order_acquire) != kServiceStopPending) Stop();
  (void)stopped->Wait();  // without limit: answers only once set
}

void Service::Pause() {
  EnterPending(kServicePausePending, kAcceptBasic);
  const EventPtr request = requests_[kRequestPause];
  request->Set();
}

void Service::PauseAndWait() {
  const EventPtr paused = acknowledgements_[kRequestPause];
  // An acknowledgement left from an earlier request must not answer this one.
  if (status_.current_state.load(std::memory_order_acquire) != kServicePausePending) {
    // The reset precedes Pause, since the loop may acknowledge at once. If a pause is already
    // pending, both are skipped and the caller waits for that request's acknowledgement.
    paused->Reset();
    Pause();
  }
  (void)paused->Wait();
}

void Service::Continue() {
  EnterPending(kServiceContinuePending, kAcceptBasic);
  const EventPtr request = requests_[kRequestContinue];
  request->Set();
}

void Service::ContinueAndWait() {
  const EventPtr continued = acknowledgements_[kRequestContinue];
  if (status_.current_state.load(std::memory_order_acquire) != kServiceContinuePending) {
    continued->Reset();
    Continue();
  }
  (void)continued->Wait();
}

void Service::SaveAndWait() { RequestAndWait(kRequestSave); }

void Service::WakeAndWait() { RequestAndWait(kRequestWake); }

// These requests store no pending state, so there is none to test, and a call makes its own
// request.
void Service::RequestAndWait(ServiceRequest which) {
  const EventPtr acknowledgement = acknowledgements_[which];
  const EventPtr request = requests_[which];
  // An acknowledgement left from an earlier request must not answer this one.
  acknowledgement->Reset();
  request->Set();
  (void)acknowledgement->Wait();
}

}  // namespace NSquemot
