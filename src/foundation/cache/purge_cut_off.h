#pragma once
// How a size- and age-limited cache chooses the cut-off time of a purge
// pass: entries last used at or before the cut-off leave the cache.
#include <cstdint>

namespace NSquemot {

// The age limit and the four thresholds at 0.382, 0.5, 0.618 and 0.764 of it,
// in seconds, ordered from the youngest to the oldest.
struct AgeThresholds {
  static constexpr int kCount = 5;
  uint16_t seconds[kCount] = {};

  static AgeThresholds For(uint16_t age_limit);
  uint16_t AgeLimit() const { return seconds[kCount - 1]; }
};

// Sizes of the entries that have reached each threshold (index as in
// AgeThresholds), filled by a cache's SizeByAge.
struct AgeSums {
  explicit AgeSums(const AgeThresholds& limits) : thresholds(limits) {}

  // Adds an entry last used at `last_access` into every sum whose threshold
  // its age has reached.
  void Add(int64_t now, int64_t last_access, uint64_t size);

  AgeThresholds thresholds;
  uint64_t older_than[AgeThresholds::kCount] = {};
};

// The cut-off: now minus the age limit when there is no size limit (0) or the
// entries younger than the age limit fit within it; else now minus the
// largest threshold whose older entries, once gone, bring the total within the
// limit; else now itself.
int64_t ChoosePurgeCutOff(int64_t now, uint64_t size_limit, uint64_t total, const AgeSums& sums);
// The same choice as the index of the threshold (kCount - 1 for the age
// limit itself), or -1 for now: for caches that apply it to several limits.
int ChoosePurgeLevel(uint64_t size_limit, uint64_t total, const AgeSums& sums);

}  // namespace NSquemot
