/*
 * Keeps a running mean and a sum of squares of the time between hits, with one lock shared by
 * updates and reads of these numbers.
 */
#include "documents/item_statistics.h"

#include "foundation/cache/cache_statistics.h"

namespace vantorel {

bool ItemHitStatistics::RecordHit(Pair& pair, int64_t previous_access, int64_t now, uint64_t items) {
  const int64_t interval = (now - previous_access) * 1000;
  // With times in whole seconds, a gap of 1 gives 1000 and is refused, while a gap of 2 gives 2000
  // and joins.
  if (interval <= 1000) return false;
  lock_.Lock();
  const uint64_t count = pair.hits.load(std::memory_order_relaxed) + 1;
  // Summed in 64 bits without the overflowing product of mean and count:
  // the mean moves by the new interval's difference over the count.
  const auto mean = static_cast<int64_t>(pair.average_interval.load(std::memory_order_relaxed));
  // With a mean of 4000 over 3 hits, an interval of 8000 makes the count 4 and moves the mean by
  // 4000 / 4 to 5000.
  const int64_t moved = mean + (interval - mean) / static_cast<int64_t>(count);
  pair.hits.store(count, std::memory_order_relaxed);
  pair.average_interval.store(static_cast<uint64_t>(moved), std::memory_order_relaxed);
  pair.sum_of_squares.store(NSquemot::SaturatingAdd(pair.sum_of_squares.load(std::memory_order_relaxed),
                                                    NSquemot::SaturatingSquare(static_cast<uint64_t>(interval))),
                            std::memory_order_relaxed);
  pair.items_locked.store(NSquemot::SaturatingAdd(pair.items_locked.load(std::memory_order_relaxed), items),
                          std::memory_order_relaxed);
  lock_.Unlock();
  return true;
}

ItemHitStatistics::Sample ItemHitStatistics::Read(const Pair& pair) {
  lock_.Lock();
  Sample sample{pair.hits.load(std::memory_order_relaxed), pair.average_interval.load(std::memory_order_relaxed),
                pair.sum_of_squares.load(std::memory_order_relaxed), 0,
                pair.items_locked.load(std::memory_order_relaxed)};
  lock_.Unlock();
  // RecordMiss does not take the lock, so the misses may be newer than the other numbers.
  sample.misses = pair.misses.load(std::memory_order_relaxed);
  return sample;
}

}  // namespace vantorel
