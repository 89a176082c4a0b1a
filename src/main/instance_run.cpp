#include "main/instance_run.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "foundation/thread/thread_start.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server/instance/instance_service_main.h"

namespace vantorel {
namespace {

constexpr std::size_t kInstanceThreadStack = std::size_t{1024} * 1024;
// The console run waits this long in all for the threads still running once
// the housekeeping loop has ended.
constexpr auto kConsoleJoinLimit = std::chrono::seconds(10);
// The console run's instance thread: the instance's main service.
uint32_t InstanceServiceThread(void* argument) {
  RunInstanceService(static_cast<const char*>(argument), ProcessInstanceEnvironment());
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

void InstanceServiceMainEntry(uint32_t argc, char** argv) { InstanceServiceMain(argc, argv); }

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
