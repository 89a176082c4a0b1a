#include "server_core/process/on_signal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "server_core/instances/instance_table.h"
#include "server_core/process/process_flags.h"
#include "server_core/service/service_manager_notice.h"

namespace vantorel {
namespace {

std::atomic<uint16_t>& SignalGuard() {
  static std::atomic<uint16_t> guard{0};
  return guard;
}

}  // namespace

void OnSignal(int signal_number) {
  std::atomic<uint16_t>& guard = SignalGuard();
  uint16_t expected = 0;
  if (!guard.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    while (guard.load(std::memory_order_acquire) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
  std::atomic<uint8_t>& flags = ProcessFlags();
  flags.fetch_and(static_cast<uint8_t>(~kProcessCoreDbNotConnected), std::memory_order_acq_rel);
  flags.fetch_or(kProcessSignalReceived, std::memory_order_acq_rel);
  // A signal, or the shutdown while instances still run, starts stopping
  // them: the service manager hears it once. A lost notice changes nothing
  // here.
  if (signal_number != 0 || ProcessInstanceTable().AnyInstance()) {
    (void)NSquemot::ProcessServiceManagerNotice().NotifyStopping();
  }
  guard.store(0, std::memory_order_release);
}

}  // namespace vantorel
