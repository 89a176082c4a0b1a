#pragma once
// The statistics the program runs with until the statistics subsystem
// exists: nothing is loaded or saved, and the housekeeping loop weighs the
// instance as an average one.
#include "server/seams/statistics.h"

namespace vantorel {

class StandInStatistics final : public Statistics {
 public:
  [[nodiscard]] bool Load() override { return true; }
  [[nodiscard]] bool FlushAndClear() override { return true; }
  void Update() override {}
  uint16_t CurrentSlotIndex() const override { return kNoStatisticsLoaded; }
  void LockSpin() override {}
  void UnlockSpin() override {}
  bool IsSlotInUse(uint16_t /*index*/) const override { return false; }
  SlotCacheFigures MergedSlotFigures(uint16_t /*index*/) const override { return {}; }
  uint64_t WebRequests(uint16_t /*index*/) const override { return 0; }
  void SetMemoryBudget(uint64_t /*bytes*/) override {}
};

}  // namespace vantorel
