#pragma once
// A sized cache with limits and hit statistics: the running mean of the
// intervals between two accesses of the same entry.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/cache/cache_statistics.h"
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
  // Run when a look-up finds nothing.
  void RecordMiss() { misses_.fetch_add(1, std::memory_order_relaxed); }
  // Run instead when the entry's write owner finds it again: waits until no
  // statistics update is under way.
  void WaitStatistics() { statistics_lock_.Wait(); }

  uint64_t HitCount() const { return hit_count_.load(std::memory_order_relaxed); }
  // Mean re-access interval in milliseconds.
  uint64_t AverageInterval() const { return average_interval_.load(std::memory_order_relaxed); }
  uint64_t MissCount() const { return misses_.load(std::memory_order_relaxed); }

  // The cache's statistics now, as differences to `earlier` when given (the
  // mean taken out of the running one over the new hits); the entry count,
  // the release-list count, the size and both limits are levels. Answers
  // `out`.
  StatValue& Snapshot(StatValue& out, const StatValue* earlier);

 private:
  BasicLock statistics_lock_;
  // The three written only under statistics_lock_.
  std::atomic<uint64_t> hit_count_{0};
  std::atomic<uint64_t> average_interval_{0};
  std::atomic<uint64_t> sum_of_squares_{0};  // of the intervals in ms, saturating
  std::atomic<uint64_t> misses_{0};
};

}  // namespace NSquemot
