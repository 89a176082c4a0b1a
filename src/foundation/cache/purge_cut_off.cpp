/*
 * Turns an age limit into graded thresholds, sums entry sizes per threshold, and picks the oldest
 * threshold that frees enough.
 */
#include "foundation/cache/purge_cut_off.h"

namespace NSquemot {

AgeThresholds AgeThresholds::For(uint16_t age_limit) {
  static constexpr double kFactors[kCount] = {0.382, 0.5, 0.618, 0.764, 1.0};
  AgeThresholds thresholds;
  for (int i = 0; i < kCount; ++i) {
    // Fractions are cut off: a limit of 100 gives 38, 50, 61, 76 and 100.
    thresholds.seconds[i] = static_cast<uint16_t>(age_limit * kFactors[i]);
  }
  return thresholds;
}

void AgeSums::Add(int64_t now, int64_t last_access, uint64_t size) {
  const int64_t age = now - last_access;
  for (int i = 0; i < AgeThresholds::kCount; ++i) {
    if (age >= thresholds.seconds[i]) older_than[i] += size;
  }
}

int ChoosePurgeLevel(uint64_t size_limit, uint64_t total, const AgeSums& sums) {
  const int last = AgeThresholds::kCount - 1;
  if (size_limit == 0 || total - sums.older_than[last] <= size_limit) return last;
  // Goes from older to younger thresholds so that the fewest entries leave. With total 100, limit
  // 60 and sums 70, 50, 30, 20, 10, index 1 is chosen.
  for (int i = last - 1; i >= 0; --i) {
    if (total - sums.older_than[i] <= size_limit) return i;
  }
  return -1;
}

int64_t ChoosePurgeCutOff(int64_t now, uint64_t size_limit, uint64_t total, const AgeSums& sums) {
  const int level = ChoosePurgeLevel(size_limit, total, sums);
  return level < 0 ? now : now - sums.thresholds.seconds[level];
}

}  // namespace NSquemot
