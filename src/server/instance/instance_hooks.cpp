/*
 * Lets process-level code stop instances or read their statistics while their own threads may be
 * ending them. Both classes first take a counted reference through the table and then ask
 * IsStopping(). The stop path drops its references when its loop ends, whereas a statistics
 * reference stays in a map until the matching release.
 */
#include "server/instance/instance_hooks.h"

#include "foundation/process/call_stack.h"

namespace vantorel {

std::vector<NSquemot::EventPtr> ListedInstanceSignals::StopLiveInstances(const char* signal_line,
                                                                         const char* call_stack) {
  std::vector<NSquemot::EventPtr> stopped;
  for (const InstanceReference& instance : ReferenceListedInstances(table_)) {
    if (instance->IsStopping()) continue;
    const std::shared_ptr<MainInstanceService> service = instance->main_service();
    if (!service) continue;
    // The event is collected before Stop(), so the caller can wait for each instance that was
    // asked to stop.
    stopped.push_back(service->acknowledgement(NSquemot::kRequestStop));
    (void)instance->log().LogText(kMsgSignalReceived, signal_line);  // the log reports its own failures
    if (call_stack != nullptr) (void)instance->log().LogText(NSquemot::kCallStackMessageId, call_stack);
    service->Stop();
  }
  return stopped;
}

InstanceStatistics* ListedInstanceStatistics::StatisticsOf(ServerInstance* instance) {
  InstanceReference reference = ReferenceListedInstance(table_, instance);
  if (!reference || reference->IsStopping() || reference->statistics() == nullptr) return nullptr;
  InstanceStatistics* statistics = reference->statistics();
  const std::lock_guard<std::mutex> lock(lock_);
  // One hold per instance: a second call replaces the first reference, and a single release then
  // ends the hold.
  held_[instance] = std::move(reference);
  return statistics;
}

void ListedInstanceStatistics::ReleaseStatisticsOf(ServerInstance* instance) {
  // Declared outside the locked block so that the reference is dropped after lock_ is free.
  InstanceReference released;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    const auto found = held_.find(instance);
    if (found == held_.end()) return;
    released = std::move(found->second);
    held_.erase(found);
  }
}

InstanceStatisticsSource& ProcessInstanceStatisticsSource() {
  static ListedInstanceStatistics source(ProcessInstanceTable());
  return source;
}

void InstallInstanceSignals() {
  static ListedInstanceSignals signals(ProcessInstanceTable());
  InstallSignalledInstances(&signals);
}

}  // namespace vantorel
