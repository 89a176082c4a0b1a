#pragma once
// A managed cache with a size limit and an age limit; the derived caches'
// purge passes drop entries by age, stepping through the age limit's
// thresholds until the cache fits its size limit.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/cache/managed_abstract_cache.h"
#include "foundation/cache/purge_cut_off.h"

namespace NSquemot {

class LimitedAbstractCache : public ManagedAbstractCache {
 public:
  // A size limit of 0 means none.
  LimitedAbstractCache(uint64_t size_limit, uint16_t age_limit);

  // Stores the age limit and its thresholds; may retune a running cache.
  // With 0 every threshold is 0 and a purge pass drops every idle entry.
  void SetAgeLimit(uint16_t age_limit);
  uint64_t SizeLimit() const override { return size_limit_.load(std::memory_order_relaxed); }
  // May retune a running cache; 0 means none.
  void SetSizeLimit(uint64_t size_limit) { size_limit_.store(size_limit, std::memory_order_relaxed); }
  uint16_t AgeLimit() const override { return Thresholds().AgeLimit(); }
  AgeThresholds Thresholds() const;

  // The cut-off of a purge pass at `now`, from SizeByAge and the limits.
  int64_t PurgeCutOff(int64_t now = std::time(nullptr));

 private:
  std::atomic<uint16_t> thresholds_[AgeThresholds::kCount];
  std::atomic<uint64_t> size_limit_;
};

}  // namespace NSquemot
