#pragma once
// A sized cache with limits and hit statistics: the running mean of the
// intervals between two accesses of the same entry.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/cache/sized_abstract_cache.h"
#include "foundation/sync/basic_lock.h"

namespace NSquemot {

class ManagedAbstractCache : public SizedAbstractCache {
 public:
  // Number of entries in the derived cache's map.
  virtual uint64_t EntryCount() = 0;
  virtual uint64_t SizeLimit() const = 0;
  virtual uint16_t AgeLimit() const = 0;

  // Run when a reader finds an entry whose previous access was at
  // `previous_access`: an interval of more than a second joins the running
  // mean. True when the mean was updated.
  bool RecordHitInterval(int64_t previous_access, int64_t now = std::time(nullptr));
  // Run instead when the entry's write owner finds it again: waits until no
  // statistics update is under way.
  void WaitStatistics() { statistics_lock_.Wait(); }

  uint64_t HitCount() const { return hit_count_.load(std::memory_order_relaxed); }
  // Mean re-access interval in milliseconds.
  uint64_t AverageInterval() const { return average_interval_.load(std::memory_order_relaxed); }

 private:
  BasicLock statistics_lock_;
  // Both written only under statisticsLock_.
  std::atomic<uint64_t> hit_count_{0};
  std::atomic<uint64_t> average_interval_{0};
};

}  // namespace NSquemot
