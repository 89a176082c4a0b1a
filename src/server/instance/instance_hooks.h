#pragma once
// How code below the server reaches the live instances: the stop path of the
// process (OnSignal) and the housekeeping loop's memory pass. Each finds an
// instance in the instance table, holds it while it works and leaves an
// instance that is stopping alone.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/instance/instance_reference.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/on_signal.h"
#include "statistics/instance_statistics.h"

namespace vantorel {

class ListedInstanceSignals final : public SignalledInstances {
 public:
  explicit ListedInstanceSignals(const InstanceTable& table) : table_(table) {}
  std::vector<NSquemot::EventPtr> StopLiveInstances(const char* signal_line, const char* call_stack) override;

 private:
  const InstanceTable& table_;
};

// The statistics of an instance that is still listed and not stopping; the
// instance is held until the caller releases its statistics.
class ListedInstanceStatistics final : public InstanceStatisticsSource {
 public:
  explicit ListedInstanceStatistics(const InstanceTable& table) : table_(table) {}
  InstanceStatistics* StatisticsOf(ServerInstance* instance) override;
  void ReleaseStatisticsOf(ServerInstance* instance) override;

 private:
  const InstanceTable& table_;
  std::mutex lock_;
  std::unordered_map<ServerInstance*, InstanceReference> held_;  // guarded by lock_
};

// Over the process's instance table.
InstanceStatisticsSource& ProcessInstanceStatisticsSource();
// Installs the stop path's view of the process's instances; called once
// before any instance runs.
void InstallInstanceSignals();

}  // namespace vantorel
