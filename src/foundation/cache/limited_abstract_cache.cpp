/*
 * Turns an age limit into thresholds and derives a purge's cut-off time from them. SizeByAge fills
 * the sums and answers the total, which ChoosePurgeCutOff receives together with the size limit.
 */
#include "foundation/cache/limited_abstract_cache.h"

namespace NSquemot {

LimitedAbstractCache::LimitedAbstractCache(uint64_t size_limit, uint16_t age_limit) : size_limit_(size_limit) {
  SetAgeLimit(age_limit);
}

void LimitedAbstractCache::SetAgeLimit(uint16_t age_limit) {
  const AgeThresholds thresholds = AgeThresholds::For(age_limit);
  for (int i = 0; i < AgeThresholds::kCount; ++i) {
    thresholds_[i].store(thresholds.seconds[i], std::memory_order_relaxed);
  }
}

AgeThresholds LimitedAbstractCache::Thresholds() const {
  AgeThresholds thresholds;
  for (int i = 0; i < AgeThresholds::kCount; ++i) {
    thresholds.seconds[i] = thresholds_[i].load(std::memory_order_relaxed);
  }
  return thresholds;
}

int64_t LimitedAbstractCache::PurgeCutOff(int64_t now) {
  // The sums work on a snapshot, so a concurrent SetAgeLimit cannot shift the thresholds midway.
  AgeSums sums(Thresholds());
  const uint64_t total = SizeByAge(now, &sums);
  return ChoosePurgeCutOff(now, SizeLimit(), total, sums);
}

}  // namespace NSquemot
