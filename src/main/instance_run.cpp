#include "main/instance_run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "foundation/thread/thread_start.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

constexpr std::size_t kInstanceThreadStack = std::size_t{1024} * 1024;
constexpr auto kCoreDatabaseAttemptStep = std::chrono::milliseconds(50);
// The console run waits this long in all for the threads still running once
// the housekeeping loop has ended.
constexpr auto kConsoleJoinLimit = std::chrono::seconds(10);

// An instance's start-up waits until the housekeeping loop has made its first
// core-database attempt; by then the loop's event exists, so the wake at the
// instance's end is not lost.
void WaitForFirstCoreDatabaseAttempt() {
  while ((ProcessFlags().load(std::memory_order_acquire) & kProcessCoreDbNotConnected) != 0) {
    std::this_thread::sleep_for(kCoreDatabaseAttemptStep);
  }
}

// The body of an instance thread, until instances can be brought up: the
// thread holds its slot, waits as a start-up would, tells that the instance
// cannot start yet, gives the slot back and wakes the housekeeping loop as an
// ending instance does. The table compares only the address of its holder.
uint32_t InstanceServiceThread(void* argument) {
  const auto* service_name = static_cast<const char*>(argument);
  InstanceTable& table = ProcessInstanceTable();
  char holder = 0;
  auto* instance = reinterpret_cast<ServerInstance*>(&holder);
  if (!table.ClaimInstanceSlot(instance, service_name)) return 1;
  WaitForFirstCoreDatabaseAttempt();
  std::fprintf(stderr, "Instanci %s zatim nelze spustit.\n", service_name != nullptr ? service_name : kProductWord);
  table.ReleaseInstanceSlot(instance);
  SetHousekeepingEvent();
  return 0;
}

// Runs one entry of the service table as the dispatcher would: the
// procedure gets the service name as its only argument.
uint32_t ServiceEntryThread(void* argument) {
  auto* entry = static_cast<ServiceTableEntry*>(argument);
  char* name = entry->service_name->data();
  entry->procedure(1, &name);
  return 0;
}

}  // namespace

void InstanceServiceMainEntry(uint32_t argc, char** argv) {
  (void)InstanceServiceThread(argc != 0 ? argv[0] : nullptr);  // the instance reports its own failures
}

void RunServiceTable(ServiceTable& table) {
  std::vector<NSquemot::ThreadHandle> threads;
  for (std::size_t i = 0; i + 1 < table.size(); i += 2) {
    ServiceTableEntry& entry = table[i];
    if (!entry.service_name || entry.procedure == nullptr) continue;
    threads.push_back(NSquemot::StartThreadEx(kInstanceThreadStack, ServiceEntryThread, &entry));
  }
  for (NSquemot::ThreadHandle& thread : threads) {
    if (thread) thread.Join();
  }
}

void RunInstances(RunList& run_list) {
  std::vector<NSquemot::ThreadHandle> threads;
  threads.reserve(run_list.size());
  uint16_t index = 0;
  for (RunRecord& record : run_list) {
    record.index = index;
    index = static_cast<uint16_t>(index + 2);
    void* service_name = record.service_name ? record.service_name->data() : nullptr;
    threads.push_back(NSquemot::StartThreadEx(kInstanceThreadStack, InstanceServiceThread, service_name));
  }
  // The loop returns once no instance is live any more.
  (void)RunHousekeeping();  // its answer means nothing
  const auto deadline = std::chrono::steady_clock::now() + kConsoleJoinLimit;
  for (NSquemot::ThreadHandle& thread : threads) {
    if (!thread) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A thread still running at the limit is left to the process's end.
    (void)thread.Wait(left.count() > 0 ? left : std::chrono::milliseconds(0));
  }
}

}  // namespace vantorel
