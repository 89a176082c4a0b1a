#include "main/instance_run.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "foundation/thread/thread_start.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/sub_service_hosts.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

constexpr std::size_t kInstanceThreadStack = std::size_t{1024} * 1024;
// The console run waits this long in all for the threads still running once
// the housekeeping loop has ended.
constexpr auto kConsoleJoinLimit = std::chrono::seconds(10);
// The starter looks for its running instance this often.
constexpr auto kStarterStep = std::chrono::seconds(1);

// The console run's instance thread: the instance's main service.
uint32_t InstanceServiceThread(void* argument) {
  RunInstanceService(static_cast<const char*>(argument), ProcessInstanceEnvironment());
  return 0;
}

// The console run's second thread of a record: once the instance runs, the
// mail-synchronisation host.
uint32_t MailSyncStarterThread(void* argument) {
  const auto* record = static_cast<const RunRecord*>(argument);
  const char* name = record->mail_sync_service_name ? record->mail_sync_service_name->c_str() : nullptr;
  RunMailSyncStarter(name, ProcessInstanceTable(), kStarterStep, IsProcessEnding,
                     [](const char* service_name) { (void)MailSyncServiceThread(const_cast<char*>(service_name)); });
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

// The mail-synchronisation entry of the service table waits, as its
// dependency on the main service would make it, until its instance runs.
uint32_t ServiceMailSyncStarterThread(void* argument) {
  auto* entry = static_cast<ServiceTableEntry*>(argument);
  RunMailSyncStarter(entry->service_name->c_str(), ProcessInstanceTable(), kStarterStep, IsProcessEnding,
                     [entry](const char* /*service_name*/) {
                       char* name = entry->service_name->data();
                       entry->procedure(1, &name);
                     });
  return 0;
}

void JoinAll(std::vector<NSquemot::ThreadHandle>& threads) {
  for (NSquemot::ThreadHandle& thread : threads) {
    if (thread) thread.Join();
  }
}

}  // namespace

void RunServiceTable(ServiceTable& table) {
  std::vector<NSquemot::ThreadHandle> threads;
  std::vector<NSquemot::ThreadHandle> starters;
  for (std::size_t i = 0; i + 1 < table.size(); i += 2) {
    ServiceTableEntry& entry = table[i];
    if (!entry.service_name || entry.procedure == nullptr) continue;
    threads.push_back(NSquemot::StartThreadEx(kInstanceThreadStack, ServiceEntryThread, &entry));
    ServiceTableEntry& mail_sync = table[i + 1];
    if (mail_sync.service_name && mail_sync.procedure != nullptr) {
      starters.push_back(NSquemot::StartThreadEx(0, ServiceMailSyncStarterThread, &mail_sync));
    }
  }
  JoinAll(threads);
  // Every instance has ended: a host leaves once it sees its instance
  // stopping, a starter once the process is ending or its instance gone.
  ProcessFlags().fetch_or(kProcessHousekeepingToEnd, std::memory_order_acq_rel);
  JoinAll(starters);
}

void RunInstances(RunList& run_list) {
  std::vector<NSquemot::ThreadHandle> threads;
  threads.reserve(run_list.size() * 2);
  uint16_t index = 0;
  for (RunRecord& record : run_list) {
    record.index = index;
    index = static_cast<uint16_t>(index + 2);
    if (record.service_name) {
      record.mail_sync_service_name = *record.service_name + "_MailSync";
      record.sms_service_name = *record.service_name + "_SMSServer";
    }
    void* service_name = record.service_name ? record.service_name->data() : nullptr;
    threads.push_back(NSquemot::StartThreadEx(kInstanceThreadStack, InstanceServiceThread, service_name));
    threads.push_back(NSquemot::StartThreadEx(0, MailSyncStarterThread, &record));
  }
  // The loop returns once no instance is live any more.
  (void)RunHousekeeping();  // its answer means nothing
  ProcessFlags().fetch_or(kProcessHousekeepingToEnd, std::memory_order_acq_rel);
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
