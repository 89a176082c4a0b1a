#pragma once
// The arithmetic of the memory pass: the next wait from the free share of
// memory, the process's budget, each instance's weight from its statistics
// and each instance's part of the budget. Pure functions of their inputs.
#include <cstdint>
#include <span>

#include "statistics/instance_statistics.h"

namespace vantorel {

inline constexpr uint32_t kShortestHousekeepingWait = 1000;

// available × 300000 ÷ total, truncating, but at least 1000: 300 s when all
// memory is free. `total` must not be 0.
uint32_t HousekeepingWaitFor(uint64_t available_physical, uint64_t total_physical);

// (working set + available) as a single-precision number times
// 0.7199999690055847 in single precision,
// truncated to bytes.
uint64_t MemoryBudgetFor(uint64_t working_set, uint64_t available_physical);

// The weight of one instance's statistics: over the four slots of the same
// hour one to four weeks back (the most recent weighing 4, the oldest 1), the
// mean of (misses + hits) × web requests × size ÷ (misses + 1) over the slots in
// use. 0 when nothing is loaded or no slot is in use. Holds the statistics'
// spin lock while it reads; saturates instead of overflowing.
uint64_t WeighStatistics(InstanceStatistics& statistics);

// Divides a budget among the slots of the instance table by weight; a slot
// without a weight (empty or not) counts as an average one.
class MemoryBudgetSplit {
 public:
  // One weight per instance-table slot, 0 for a slot without one.
  MemoryBudgetSplit(uint64_t budget, std::span<const uint64_t> slot_weights);

  // budget × weight ÷ total (an average weight for 0), never 0 while the
  // budget is not.
  uint64_t BudgetFor(uint64_t weight) const;
  uint64_t average() const { return average_; }

 private:
  uint64_t budget_;
  uint64_t average_ = 1;
  unsigned __int128 total_ = 0;
};

}  // namespace vantorel
