#pragma once
// What the housekeeping loop reads from an instance's hourly statistics and
// how it hands the instance its memory budget.
#include <cstdint>

namespace vantorel {

class ServerInstance;

// The ring of hourly slots; also the current index while nothing is loaded.
inline constexpr uint16_t kStatisticsSlotCount = 840;
inline constexpr uint16_t kNoStatisticsLoaded = kStatisticsSlotCount;

// The cache figures of one hourly slot that the weight uses.
struct SlotCacheFigures {
  uint64_t misses = 0;  // the first sum
  uint64_t hits = 0;    // the count
  uint64_t size = 0;    // the cache size
};

class InstanceStatistics {
 public:
  virtual ~InstanceStatistics() = default;

  // The current hourly slot, or kNoStatisticsLoaded.
  virtual uint16_t CurrentSlotIndex() const = 0;
  // The statistics' ring lock, held while slots are read.
  virtual void LockSpin() = 0;
  virtual void UnlockSpin() = 0;
  virtual bool IsSlotInUse(uint16_t index) const = 0;
  // The slot's summary merged first with its draft-cache value and then with
  // its query-cache value.
  virtual SlotCacheFigures MergedSlotFigures(uint16_t index) const = 0;
  // The requests the web server served in the slot's hour.
  virtual uint64_t WebRequests(uint16_t index) const = 0;
  virtual void SetMemoryBudget(uint64_t bytes) = 0;
};

// Finds the statistics of the instance held by an instance-table slot.
class InstanceStatisticsSource {
 public:
  virtual ~InstanceStatisticsSource() = default;
  // Null when the instance has no statistics to offer. What it answers stays
  // valid until ReleaseStatisticsOf for the same instance.
  virtual InstanceStatistics* StatisticsOf(ServerInstance* instance) = 0;
  // The caller is done with what StatisticsOf answered for `instance`.
  virtual void ReleaseStatisticsOf(ServerInstance* /*instance*/) {}
};

}  // namespace vantorel
