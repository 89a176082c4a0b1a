/*
 * Keeps the running statistics of re-access intervals and reports them together with a cache's
 * sizes and limits. Recorded hits update count, mean and sum of squares under one lock, and a
 * snapshot reads the three under the same lock, so they belong to the same set of hits.
 */
#include "foundation/cache/managed_abstract_cache.h"

namespace NSquemot {

bool ManagedAbstractCache::RecordHitInterval(int64_t previous_access, int64_t now) {
  const int64_t interval = (now - previous_access) * 1000;
  // Times are whole seconds, so accesses at 100 and 101 give 1000 and are ignored, while 100 and
  // 102 give 2000 and count. A clock set back gives a negative interval, which must stop here
  // before the unsigned casts.
  if (interval <= 1000) return false;
  // Formed before the lock: the hold covers only the loads and stores.
  const uint64_t square = SaturatingSquare(static_cast<uint64_t>(interval));
  statistics_lock_.Lock();
  const uint64_t count = hit_count_.load(std::memory_order_relaxed) + 1;
  const uint64_t mean =
      RunningMeanWithSample(average_interval_.load(std::memory_order_relaxed), count, static_cast<uint64_t>(interval));
  hit_count_.store(count, std::memory_order_relaxed);
  average_interval_.store(mean, std::memory_order_relaxed);
  sum_of_squares_.store(SaturatingAdd(sum_of_squares_.load(std::memory_order_relaxed), square),
                        std::memory_order_relaxed);
  statistics_lock_.Unlock();
  return true;
}

StatValue& ManagedAbstractCache::Snapshot(StatValue& out, const StatValue* earlier) {
  statistics_lock_.Lock();
  const uint64_t hits = hit_count_.load(std::memory_order_relaxed);
  const uint64_t mean = average_interval_.load(std::memory_order_relaxed);
  const uint64_t sum_of_squares = sum_of_squares_.load(std::memory_order_relaxed);
  statistics_lock_.Unlock();
  const uint64_t misses = misses_.load(std::memory_order_relaxed);
  // `earlier` must not point to `out`: this reset runs before its fields are read.
  out = StatValue{};
  if (earlier == nullptr) {
    out.misses = misses;
    out.hits = hits;
    out.avg = mean;
    out.sumsq = sum_of_squares;
  } else {
    // Counters only grow; a reading below the earlier one counts as none.
    out.misses = misses > earlier->misses ? misses - earlier->misses : 0;
    out.hits = hits > earlier->hits ? hits - earlier->hits : 0;
    out.sumsq = sum_of_squares > earlier->sumsq ? sum_of_squares - earlier->sumsq : 0;
    out.avg = MeanTakenOut(hits, mean, earlier->hits, earlier->avg);
  }
  // Needs the hits, mean and sum set by either branch above.
  out.disperse = StatDeviation(out.hits, out.avg, out.sumsq);
  out.count = EntryCount();
  out.to_del = ReleaseListCount();
  out.size = SizeByAge(std::time(nullptr), nullptr);
  out.timelimit = AgeLimit();
  out.sizelimit = SizeLimit();
  return out;
}

}  // namespace NSquemot
