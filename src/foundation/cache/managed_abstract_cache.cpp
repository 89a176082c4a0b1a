#include "foundation/cache/managed_abstract_cache.h"

namespace NSquemot {

bool ManagedAbstractCache::RecordHitInterval(int64_t previous_access, int64_t now) {
  const int64_t interval = (now - previous_access) * 1000;
  if (interval <= 1000) return false;
  statistics_lock_.Lock();
  const uint64_t count = hit_count_.load(std::memory_order_relaxed) + 1;
  const uint64_t sum =
      average_interval_.load(std::memory_order_relaxed) * (count - 1) + static_cast<uint64_t>(interval);
  // Rounded half up: more than half the divisor, or exactly half of an even one.
  uint64_t mean = sum / count;
  const uint64_t remainder = sum % count;
  if (remainder * 2 > count || (remainder * 2 == count && count % 2 == 0)) ++mean;
  hit_count_.store(count, std::memory_order_relaxed);
  average_interval_.store(mean, std::memory_order_relaxed);
  statistics_lock_.Unlock();
  return true;
}

}  // namespace NSquemot
