/*
 * Supplies statistics for a process that has loaded none. One shared object answers for every
 * instance that its slot index is kNoStatisticsLoaded, so WeighStatistics returns 0 before it
 * touches the spin lock, and the budget split then counts that instance as an average one.
 */
#include "server/housekeeping/instance_statistics.h"

namespace vantorel {
namespace {

class UnloadedStatistics final : public InstanceStatistics {
 public:
  uint16_t CurrentSlotIndex() const override { return kNoStatisticsLoaded; }
  void LockSpin() override {}
  void UnlockSpin() override {}
  bool IsSlotInUse(uint16_t /*index*/) const override { return false; }
  SlotCacheFigures MergedSlotFigures(uint16_t /*index*/) const override { return {}; }
  uint64_t UniqueUsers(uint16_t /*index*/) const override { return 0; }
  void SetMemoryBudget(uint64_t /*bytes*/) override {}
};

class StandInSource final : public InstanceStatisticsSource {
 public:
  InstanceStatistics* StatisticsOf(ServerInstance* /*instance*/) override { return &unloaded_; }

 private:
  UnloadedStatistics unloaded_;
};

}  // namespace

InstanceStatisticsSource& StandInStatisticsSource() {
  static StandInSource source;
  return source;
}

}  // namespace vantorel
