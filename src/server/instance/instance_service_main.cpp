#include "server/instance/instance_service_main.h"

#include <array>
#include <chrono>
#include <thread>

#include "foundation/thread/thread_registry.h"
#include "platform/event.h"
#include "server/instance/server_instance.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

// The exit codes of an instance that cannot run.
constexpr uint32_t kServiceSpecificError = 1066;
constexpr uint32_t kInstanceUnusableCode = 100;
constexpr auto kCoreDatabaseAttemptStep = std::chrono::milliseconds(50);

void Report(NSquemot::Service& service, const NSquemot::ServiceStatusValues& values) {
  service.SetStatus(values);
  (void)service.ReportStatus();  // nobody acts on a failed report
}

// The instance's end wakes the housekeeping loop; until the loop has made
// its first core-database attempt its event may not exist yet, and the wake
// would be lost.
void WaitForFirstCoreDatabaseAttempt() {
  while ((ProcessFlags().load(std::memory_order_acquire) & kProcessCoreDbNotConnected) != 0) {
    std::this_thread::sleep_for(kCoreDatabaseAttemptStep);
  }
}

// Serves the requests until the stop request; the others are acknowledged.
void ServeUntilStopped(ServerInstance& instance, NSquemot::Service& service) {
  const NSquemot::ServiceStatusValues running{NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0};
  while (!instance.IsStopping()) {
    const std::array<NSquemot::Event*, NSquemot::kServiceRequestCount>& events = service.RequestEvents();
    const int which = NSquemot::WaitAny(events, service.loop_timeout().load());
    if (which == NSquemot::kRequestStop) {
      (void)service.Checkpoint(NSquemot::kPendingWaitHint);  // progress; a failed report changes nothing
      instance.SetStateBits(kInstanceStopping);
      break;
    }
    if (which < 0 || static_cast<std::size_t>(which) >= NSquemot::kServiceRequestCount) continue;
    const auto request = static_cast<NSquemot::ServiceRequest>(which);
    if (request != NSquemot::kRequestWake) {
      service.request(request)->Reset();
      Report(service, running);
    }
    service.acknowledgement(request)->Set();
  }
}

}  // namespace

void RunInstanceService(const char* service_name, InstanceEnvironment environment) {
  const bool wait_for_housekeeping = environment.wait_for_housekeeping_start;
  InstanceOwner instance(ServerInstance::Create(service_name, std::move(environment)));
  (void)NSquemot::SetThreadLog(&instance->log());  // a thread outside the registry logs nowhere else
  const std::shared_ptr<MainInstanceService> service = instance->main_service();
  if (instance->IsUnusable()) {
    Report(*service, {NSquemot::kServiceStopPending, 0, kServiceSpecificError, kInstanceUnusableCode, 0,
                      NSquemot::kPendingWaitHint});
  } else {
    Report(*service, {NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
    ServeUntilStopped(*instance, *service);
  }
  if (wait_for_housekeeping) WaitForFirstCoreDatabaseAttempt();
  (void)NSquemot::SetThreadLog(nullptr);  // the log goes with the instance
}

void InstanceServiceMain(uint32_t argc, char** argv) {
  RunInstanceService(argc != 0 ? argv[0] : nullptr, ProcessInstanceEnvironment());
}

}  // namespace vantorel
