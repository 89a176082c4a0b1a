/*
 * Turns memory figures and statistics into the loop's wait and the instances' budgets. The result
 * of MemoryBudgetFor and one WeighStatistics result per table slot go into a MemoryBudgetSplit,
 * whose BudgetFor then answers for each weight. Integer products are formed in 128 bits and cut to
 * the largest value of the narrower type, so huge figures give a ceiling instead of wrapping round
 * to a small number.
 */
#include "server/housekeeping/memory_budget.h"

#include <limits>

namespace vantorel {
namespace {

using Wide = unsigned __int128;

constexpr uint64_t kAllMemoryFreeWait = 300000;
// 0.7199999690055847, the single-precision number just below 0.72 (a plain
// 0.72f rounds up to 0.7200000286102295); budgets are computed with it.
constexpr float kBudgetShareOfMemory = 0x1.70a3d6p-1f;
constexpr uint64_t kMaxWord = std::numeric_limits<uint64_t>::max();
constexpr Wide kMaxWide = ~Wide{0};
// Weeks of 168 hours; the first slot is 167 hours back, the same hour of the
// day a week earlier.
constexpr int kFirstSlotBack = 167;
constexpr int kHoursPerWeek = 168;

Wide SaturatingMultiply(Wide a, Wide b) {
  // Dividing first detects the overflow before the product is formed; a zero factor is left out
  // because it would be the divisor.
  if (a != 0 && b > kMaxWide / a) return kMaxWide;
  return a * b;
}

uint64_t SaturateToWord(Wide value) { return value > kMaxWord ? kMaxWord : static_cast<uint64_t>(value); }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kMaxWord - b ? kMaxWord : a + b; }

// (misses + hits) × web requests × size ÷ (misses + 1).
uint64_t SlotWeight(const SlotCacheFigures& figures, uint64_t web_requests) {
  const Wide lookups = Wide{figures.misses} + figures.hits;
  const Wide product = SaturatingMultiply(SaturatingMultiply(lookups, web_requests), figures.size);
  // The added 1 keeps the divisor above zero. With 9 misses, 90 hits, 10 requests and size 100 the
  // weight is 99 × 10 × 100 ÷ 10 = 9900.
  return SaturateToWord(product / (Wide{figures.misses} + 1));
}

}  // namespace

uint32_t HousekeepingWaitFor(uint64_t available_physical, uint64_t total_physical) {
  // A quarter of memory free gives 75000; with less than one 300th free the lower limit applies.
  const Wide wait = Wide{available_physical} * kAllMemoryFreeWait / total_physical;
  if (wait < kShortestHousekeepingWait) return kShortestHousekeepingWait;
  return wait > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(wait);
}

uint64_t MemoryBudgetFor(uint64_t working_set, uint64_t available_physical) {
  const uint64_t memory = SaturatingAdd(working_set, available_physical);
  // Even a saturated sum, 2^64 once converted to float, stays below 2^64 after this factor, so the
  // cast back is in range.
  const float budget = static_cast<float>(memory) * kBudgetShareOfMemory;
  return static_cast<uint64_t>(budget);
}

uint64_t WeighStatistics(InstanceStatistics& statistics) {
  const uint16_t current = statistics.CurrentSlotIndex();
  if (current >= kNoStatisticsLoaded) return 0;
  uint64_t sum = 0;
  uint64_t found = 0;
  statistics.LockSpin();
  int slot = current - kFirstSlotBack;
  for (uint64_t week_weight = 4; week_weight >= 1; --week_weight) {
    if (slot < 0) slot += kStatisticsSlotCount;
    const auto index = static_cast<uint16_t>(slot);
    if (statistics.IsSlotInUse(index)) {
      const uint64_t weight = SlotWeight(statistics.MergedSlotFigures(index), statistics.WebRequests(index));
      sum = SaturatingAdd(sum, SaturateToWord(SaturatingMultiply(weight, week_weight)));
      ++found;
    }
    slot -= kHoursPerWeek;
  }
  statistics.UnlockSpin();
  // Divides by the slots found, not by the sum of the week weights: weights of 10 in the two most
  // recent weeks give (40 + 30) ÷ 2 = 35.
  return found > 0 ? sum / found : 0;
}

MemoryBudgetSplit::MemoryBudgetSplit(uint64_t budget, std::span<const uint64_t> slot_weights) : budget_(budget) {
  Wide weighed_total = 0;
  uint64_t weighed = 0;
  for (const uint64_t weight : slot_weights) {
    if (weight == 0) continue;
    weighed_total += weight;
    ++weighed;
  }
  if (weighed > 0) average_ = static_cast<uint64_t>(weighed_total / weighed);
  // Slots without a weight join the total at the average, so the shares add up to no more than the
  // budget. Weights 30, 0 and 10 give average 20 and total 60; a budget of 600 splits into 300,
  // 200 and 100.
  total_ = weighed_total + Wide{slot_weights.size() - weighed} * average_;
}

uint64_t MemoryBudgetSplit::BudgetFor(uint64_t weight) const {
  if (total_ == 0) return budget_;
  const uint64_t counted = weight != 0 ? weight : average_;
  const uint64_t share = SaturateToWord(Wide{budget_} * counted / total_);
  return share == 0 && budget_ != 0 ? 1 : share;
}

}  // namespace vantorel
