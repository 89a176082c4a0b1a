/*
 * Builds the notices for systemd and decides when the process as a whole is ready or stopping.
 * Report gathers the lines for one status into a single message and records the state of a main
 * service in the expected list, from which readiness and stopping are worked out. What was sent is
 * remembered after a successful send, so a failed notice is tried again by a later call. One mutex
 * guards the list and both sent marks.
 */
#include "server_core/service/service_manager_notice.h"

#include <cstdlib>

#include "foundation/text/ascii.h"
#include "platform/notify_socket.h"
#include "server_core/process/process_flags.h"

namespace NSquemot {
namespace {

bool IsPending(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending || state == kServiceContinuePending ||
         state == kServicePausePending;
}

bool IsSettled(uint32_t state) {
  return state == kServiceRunning || state == kServicePaused || state == kServiceStopped;
}

// Ignores ASCII case, so "Main" and "main" count as one service.
bool SameName(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (ToLowerAscii(left[i]) != ToLowerAscii(right[i])) return false;
  }
  return true;
}

void AppendLine(std::string& text, std::string_view line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

void ServiceManagerNotice::ExpectMainServices(const std::vector<std::string>& service_names) {
  std::lock_guard<std::mutex> lock(mutex_);
  main_services_.clear();
  for (const std::string& name : service_names) {
    // A name listed twice belongs to a slot that no instance can claim.
    bool known = false;
    for (const MainService& service : main_services_) known = known || SameName(service.name, name);
    // State 0 is neither pending nor settled, so a service that has not reported yet holds READY=1
    // back.
    if (!known) main_services_.push_back({name, 0});
  }
  ready_sent_ = false;
  stopping_sent_ = false;
}

bool ServiceManagerNotice::Report(std::string_view service_name, bool main_service, const ServiceStatusValues& status,
                                  uint32_t& reported_state) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  if (status.current_state != reported_state) {
    AppendLine(text, "STATUS=");
    text.append(service_name);
    text += ": ";
    text += ServiceStateName(status.current_state);
    // A service that cannot run says why in its own code.
    if (status.service_specific_exit_code != 0) {
      text += " (code ";
      text += std::to_string(status.service_specific_exit_code);
      text += ')';
    }
  }
  if (IsPending(status.current_state) && status.wait_hint != 0) {
    // Milliseconds become microseconds: 30000 gives 30000000. The product is taken in 64 bits
    // because a hint above 4294967 ms would overflow 32.
    AppendLine(text, "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(status.wait_hint) * 1000));
  }
  bool ready = false;
  bool stopping = false;
  if (main_service) {
    for (MainService& service : main_services_) {
      if (SameName(service.name, service_name)) service.state = status.current_state;
    }
    // The list already holds the new state here. With two expected services, one running and the
    // other at 0, nothing is ready; when the second reports paused, READY=1 joins its STATUS line.
    ready = !ready_sent_ && AllSettledLocked();
    // The last main service to enter stop pending triggers this; while another is running or
    // paused it stays false.
    stopping = !stopping_sent_ && status.current_state == kServiceStopPending && NoneRunningLocked();
    if (ready) AppendLine(text, "READY=1");
    if (stopping) AppendLine(text, "STOPPING=1");
  }
  // An unchanged state with no time to extend and no process-wide news needs no message.
  if (text.empty()) return true;
  if (!SendLocked(text)) return false;
  reported_state = status.current_state;
  ready_sent_ = ready_sent_ || ready;
  stopping_sent_ = stopping_sent_ || stopping;
  return true;
}

bool ServiceManagerNotice::NotifyStopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shares its mark with Report, so whichever sends STOPPING=1 first silences the other.
  if (stopping_sent_) return true;
  if (!SendLocked("STOPPING=1")) return false;
  stopping_sent_ = true;
  return true;
}

bool ServiceManagerNotice::AllSettledLocked() const {
  // An empty list would pass the loop below and count as ready before ExpectMainServices has named
  // a service.
  if (main_services_.empty()) return false;
  for (const MainService& service : main_services_) {
    if (!IsSettled(service.state)) return false;
  }
  return true;
}

bool ServiceManagerNotice::NoneRunningLocked() const {
  for (const MainService& service : main_services_) {
    // A service still at 0 has never reported and does not hold STOPPING=1 back.
    if (service.state != 0 && service.state != kServiceStopPending && service.state != kServiceStopped) return false;
  }
  return true;
}

bool ServiceManagerNotice::SendLocked(const std::string& text) {
  if (vantorel::IsProcessConsoleMode()) return true;
  const char* address = std::getenv(kNotifySocketVariable);
  // Answering true with notices off lets the callers record the state and the marks as if sent, so
  // nothing is retried.
  if (address == nullptr || address[0] == '\0') return true;
  return SendNotice(address, text);
}

ServiceManagerNotice& ProcessServiceManagerNotice() {
  static ServiceManagerNotice notice;
  return notice;
}

}  // namespace NSquemot
