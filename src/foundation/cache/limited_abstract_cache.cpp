#include "foundation/cache/limited_abstract_cache.h"

namespace NSquemot {

LimitedAbstractCache::LimitedAbstractCache(uint64_t sizeLimit, uint16_t ageLimit)
    : sizeLimit_(sizeLimit) {
  SetAgeLimit(ageLimit);
}

void LimitedAbstractCache::SetAgeLimit(uint16_t ageLimit) {
  const AgeThresholds thresholds = AgeThresholds::For(ageLimit);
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
  AgeSums sums(Thresholds());
  const uint64_t total = SizeByAge(now, &sums);
  return ChoosePurgeCutOff(now, SizeLimit(), total, sums);
}

}  // namespace NSquemot
