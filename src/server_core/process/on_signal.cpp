#include "server_core/process/on_signal.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "foundation/process/call_stack.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/http_worker_hooks.h"
#include "server_core/process/pdf_converter_hooks.h"
#include "server_core/process/process_flags.h"
#include "server_core/service/service_manager_notice.h"

namespace vantorel {
namespace {

constexpr std::size_t kSignalLineSize = 32;
constexpr auto kGuardWaitStep = std::chrono::milliseconds(50);
constexpr auto kSlotWaitStep = std::chrono::milliseconds(10);

std::atomic<uint16_t>& SignalGuard() {
  static std::atomic<uint16_t> guard{0};
  return guard;
}

std::atomic<SignalledInstances*>& InstalledInstances() {
  static std::atomic<SignalledInstances*> instances{nullptr};
  return instances;
}

}  // namespace

void InstallSignalledInstances(SignalledInstances* instances) {
  InstalledInstances().store(instances, std::memory_order_release);
}

void OnSignal(int signal_number) {
  std::atomic<uint16_t>& guard = SignalGuard();
  uint16_t expected = 0;
  if (!guard.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    while (guard.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(kGuardWaitStep);
    return;
  }
  char signal_line[kSignalLineSize];
  (void)std::snprintf(signal_line, sizeof signal_line, "SIG: %d", signal_number);
  // An interrupt from the keyboard is no fault: no call stack for it.
  std::vector<char> call_stack;
  if (signal_number != SIGINT) {
    call_stack.assign(NSquemot::kCallStackBufferSize, '\0');
    (void)NSquemot::FormatCallStack(call_stack.data(), call_stack.size(), 0);  // a short stack is still told
  }

  std::atomic<uint8_t>& flags = ProcessFlags();
  flags.fetch_and(static_cast<uint8_t>(~kProcessCoreDbNotConnected), std::memory_order_acq_rel);
  flags.fetch_or(kProcessSignalReceived, std::memory_order_acq_rel);
  // The connection workers end: no new turns, and waits end at their next
  // poll.
  if (const HttpWorkerHooks& workers = InstalledHttpWorkerHooks(); workers.stop != nullptr) workers.stop();
  // The PDF converter ends: callers waiting for a conversion are answered
  // at once, so no instance waits for one while it stops.
  if (const PdfConverterHooks& converter = InstalledPdfConverterHooks(); converter.stop != nullptr) converter.stop();
  // A signal, or the shutdown while instances still run, starts stopping
  // them: the service manager hears it once. A lost notice changes nothing
  // here.
  if (signal_number != 0 || ProcessInstanceTable().AnyInstance()) {
    (void)NSquemot::ProcessServiceManagerNotice().NotifyStopping();
  }

  std::vector<NSquemot::EventPtr> stopped;
  if (SignalledInstances* instances = InstalledInstances().load(std::memory_order_acquire)) {
    stopped = instances->StopLiveInstances(signal_line, call_stack.empty() ? nullptr : call_stack.data());
  }
  for (const NSquemot::EventPtr& event : stopped) (void)event->Wait(NSquemot::kWaitForever);
  if (!stopped.empty()) {
    while (ProcessInstanceTable().AnyInstance()) std::this_thread::sleep_for(kSlotWaitStep);
  }
  guard.store(0, std::memory_order_release);
}

}  // namespace vantorel
