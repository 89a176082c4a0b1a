#include "server/housekeeping/housekeeping_loop.h"

#include <ctime>
#include <vector>

#include "certificates/listeners/listener_registry.h"
#include "server/housekeeping/certificate_maintenance.h"
#include "server/housekeeping/memory_budget.h"
#include "server/housekeeping/worker_target.h"
#include "server/instance/instance_hooks.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

// The idle time-outs before a loop that never saw an instance live gives up:
// the countdown's value before the last addition.
constexpr uint8_t kConsoleCountdownLimit = 1;
constexpr uint8_t kServiceCountdownLimit = 7;

uint16_t CountLiveInstances(const InstanceTable& table) {
  uint16_t live = 0;
  for (uint16_t i = 0; i < table.count(); ++i) {
    if (table.slot(i).instance.load(std::memory_order_acquire) != nullptr) ++live;
  }
  return live;
}

// Adds 1 to the countdown (modulo 8) and answers its value before.
uint8_t AdvanceExitCountdown(std::atomic<uint8_t>& byte) {
  uint8_t old_byte = byte.load(std::memory_order_relaxed);
  uint8_t new_byte = 0;
  do {
    const auto count = static_cast<uint8_t>((old_byte & kExitCountdownMask) >> kExitCountdownShift);
    const auto next = static_cast<uint8_t>(((count + 1) << kExitCountdownShift) & kExitCountdownMask);
    new_byte = static_cast<uint8_t>((old_byte & ~kExitCountdownMask) | next);
  } while (!byte.compare_exchange_weak(old_byte, new_byte, std::memory_order_acq_rel));
  return static_cast<uint8_t>((old_byte & kExitCountdownMask) >> kExitCountdownShift);
}

bool HasFlag(const HousekeepingContext& context, uint8_t flag) {
  return (context.flags->load(std::memory_order_acquire) & flag) != 0;
}

// The wake pass; false when the loop is to end.
bool RunWakePass(const HousekeepingContext& context, bool woken) {
  context.event->Reset();
  if (CountLiveInstances(*context.instances) > 0) {
    context.flags->fetch_and(static_cast<uint8_t>(~kProcessNoInstanceSeenLive), std::memory_order_acq_rel);
    return true;
  }
  if (!woken && HasFlag(context, kProcessNoInstanceSeenLive)) {
    const uint8_t limit = HasFlag(context, kProcessConsoleMode) ? kConsoleCountdownLimit : kServiceCountdownLimit;
    if (AdvanceExitCountdown(*context.countdown) != limit) return true;
  }
  context.flags->fetch_or(kProcessHousekeepingToEnd, std::memory_order_acq_rel);
  return false;
}

void RunQuietPass(const HousekeepingContext& context) {
  const int64_t now = std::time(nullptr);
  RunMemoryPass(context);
  AdjustIdleWorkerTarget(*context.workers, now);
  // Their answers are not needed here; each may lower the wait itself.
  (void)context.http->RenewCertificates(now, false);
  (void)context.http->ReapIdleHttpConnections(now);
}

// Instance threads may drop the connection under the lock at any time, so it
// is looked at under the lock too.
void CheckCoreDatabase(const HousekeepingContext& context) {
  LockInstanceTable();
  if (!context.core_database->IsConnected() && !context.core_database->Open() &&
      !HasFlag(context, kProcessNoInstanceSeenLive)) {
    context.wait->store(kShortestHousekeepingWait, std::memory_order_relaxed);
  }
  UnlockInstanceTable();
}

}  // namespace

HousekeepingContext ProcessHousekeepingContext() {
  return {&ProcessInstanceTable(),      &ProcessFlags(),
          &HousekeepingCountdownByte(), &ProcessHousekeepingEvent(),
          &HousekeepingWait(),          &ProcessMemoryStatusRecord(),
          NSquemot::kSystemMemoryFile,  NSquemot::kProcessStatusFile,
          &ProcessCoreDatabaseLink(),   &ProcessInstanceStatisticsSource(),
          &ProcessListenerRegistry(),   &ProcessHttpMaintenance()};
}

void RunMemoryPass(const HousekeepingContext& context) {
  ProcessMemoryStatus& status = *context.memory_status;
  status.LockWrite();
  NSquemot::SystemMemoryFigures system;
  NSquemot::ProcessMemoryFigures process;
  if (!NSquemot::ReadSystemMemoryFigures(context.system_memory_file, system) ||
      !NSquemot::ReadProcessMemoryFigures(context.process_status_file, process)) {
    status.UnlockWrite();
    return;
  }
  status.system = system;
  status.process = process;
  context.wait->store(HousekeepingWaitFor(system.available_physical, system.total_physical), std::memory_order_relaxed);
  const uint64_t budget = MemoryBudgetFor(process.working_set, system.available_physical);

  LockInstanceTable();
  const InstanceTable& table = *context.instances;
  std::vector<InstanceStatistics*> statistics(table.count(), nullptr);
  std::vector<uint64_t> weights(table.count(), 0);
  std::vector<ServerInstance*> instances(table.count(), nullptr);
  for (uint16_t i = 0; i < table.count(); ++i) {
    ServerInstance* instance = table.slot(i).instance.load(std::memory_order_acquire);
    if (instance == nullptr) continue;
    instances[i] = instance;
    statistics[i] = context.statistics->StatisticsOf(instance);
    if (statistics[i] != nullptr) weights[i] = WeighStatistics(*statistics[i]);
  }
  const MemoryBudgetSplit split(budget, weights);
  for (uint16_t i = 0; i < table.count(); ++i) {
    if (statistics[i] == nullptr) continue;
    statistics[i]->SetMemoryBudget(split.BudgetFor(weights[i]));
    context.statistics->ReleaseStatisticsOf(instances[i]);
  }
  UnlockInstanceTable();
  status.UnlockWrite();
}

uint32_t RunHousekeepingLoop(const HousekeepingContext& context) {
  LockInstanceTable();
  (void)context.core_database->Open();  // a failure is tried again at the end of the first pass
  UnlockInstanceTable();
  context.event->Create();
  context.flags->fetch_and(static_cast<uint8_t>(~kProcessCoreDbNotConnected), std::memory_order_acq_rel);
  // The one forced certificate pass of the process: certificates that came
  // due or changed on disk while nothing ran are taken care of at once.
  (void)context.http->RenewCertificates(std::time(nullptr), true);

  while (!HasFlag(context, kProcessHousekeepingToEnd)) {
    const bool woken = context.event->Wait(context.wait->load(std::memory_order_relaxed));
    if (woken || HasFlag(context, kProcessNoInstanceSeenLive)) {
      if (!RunWakePass(context, woken)) break;
    } else {
      RunQuietPass(context);
    }
    CheckCoreDatabase(context);
  }

  context.event->Close();
  LockInstanceTable();
  context.core_database->Close();
  UnlockInstanceTable();
  return 0;
}

uint32_t HousekeepingLoop(void* /*argument*/) { return RunHousekeepingLoop(ProcessHousekeepingContext()); }

uint32_t RunHousekeeping() { return HousekeepingLoop(nullptr); }

}  // namespace vantorel
