#include "foundation/cache/cache_statistics.h"

#include <cmath>
#include <limits>

namespace NSquemot {
namespace {

using WideWord = unsigned __int128;

constexpr uint64_t kLargestStatWord = std::numeric_limits<uint64_t>::max();
constexpr WideWord kLargestWideWord = ~WideWord{0};
// 2^64 as a double: the first value that no longer fits.
constexpr double kStatWordRange = 18446744073709551616.0;

uint64_t SaturateWideToWord(WideWord value) {
  return value > kLargestStatWord ? kLargestStatWord : static_cast<uint64_t>(value);
}

// value ÷ divisor, by one word division when the value fits a word (the
// 128-bit division is a library call).
WideWord DivideWide(WideWord value, uint64_t divisor) {
  if ((value >> 64) == 0) return static_cast<uint64_t>(value) / divisor;
  return value / divisor;
}

}  // namespace

uint64_t SaturatingToUnsigned(double value) {
  if (!(value > 0)) return 0;  // negative, zero or NaN
  if (value >= kStatWordRange) return kLargestStatWord;
  return static_cast<uint64_t>(value);
}

uint64_t RunningMeanBeyondWord(uint64_t mean, uint64_t count, uint64_t sample) {
  const WideWord sum = WideWord{mean} * (count - 1) + sample;  // below 2^128
  const WideWord quotient = sum / count;
  const WideWord remainder = sum % count;
  return SaturateWideToWord(remainder >= count - remainder ? quotient + 1 : quotient);
}

uint64_t StatDeviation(uint64_t count, uint64_t mean, uint64_t sum_of_squares) {
  if (count < 2) return 0;
  const WideWord count_by_mean = WideWord{count} * mean;  // below 2^128
  double variance = 0;
  if (mean != 0 && count_by_mean > kLargestWideWord / mean) {
    // n·m·m does not fit 128 bits: it dwarfs any 64-bit sum of squares, so
    // the difference is formed in floating point.
    const long double product = static_cast<long double>(count) * mean * mean;
    variance = static_cast<double>((product - sum_of_squares) / (count - 1));
  } else {
    const WideWord product = count_by_mean * mean;
    const WideWord difference = product > sum_of_squares ? product - sum_of_squares : sum_of_squares - product;
    // Divided as integers, as the rule says; only the quotient is rooted.
    const WideWord quotient = DivideWide(difference, count - 1);
    variance = static_cast<double>(quotient);
  }
  return SaturatingToUnsigned(std::sqrt(variance));
}

uint64_t WeightedMean(uint64_t first_count, uint64_t first, uint64_t second_count, uint64_t second) {
  // One side without samples leaves the other's mean as it is.
  if (second_count == 0) return first_count == 0 ? 0 : first;
  if (first_count == 0) return second;
  const WideWord samples = WideWord{first_count} + second_count;
  if (samples == 0) return 0;
  const WideWord first_sum = WideWord{first_count} * first;
  const WideWord second_sum = WideWord{second_count} * second;
  if (((first_sum | second_sum) >> 63) == 0 && (samples >> 64) == 0) {
    // Both sums below 2^63: their sum fits one word, one word division.
    return (static_cast<uint64_t>(first_sum) + static_cast<uint64_t>(second_sum)) / static_cast<uint64_t>(samples);
  }
  // The two sums may carry past 128 bits together: divided one by one, with
  // their remainders (each below the divisor of at most 2^65) added after.
  const WideWord whole = first_sum / samples + second_sum / samples;
  return SaturateWideToWord(whole + (first_sum % samples + second_sum % samples) / samples);
}

uint64_t MeanTakenOut(uint64_t running_count, uint64_t running, uint64_t earlier_count, uint64_t earlier) {
  if (running_count <= earlier_count) return 0;
  const WideWord running_sum = WideWord{running_count} * running;
  const WideWord earlier_sum = WideWord{earlier_count} * earlier;
  // A mean rounded down may leave the running sum a little below the
  // earlier one.
  if (running_sum <= earlier_sum) return 0;
  return SaturateWideToWord(DivideWide(running_sum - earlier_sum, running_count - earlier_count));
}

namespace {

// Adds the hit samples of `other` into `into`: misses, hits and the sum of
// squares add, the mean is weighted by the hits (before they add), and the
// deviation follows from the merged figures.
template <typename Stats>
void MergeHitSamples(Stats& into, const Stats& other) {
  into.misses = SaturatingAdd(into.misses, other.misses);
  into.avg = WeightedMean(into.hits, into.avg, other.hits, other.avg);
  into.hits = SaturatingAdd(into.hits, other.hits);
  into.sumsq = SaturatingAdd(into.sumsq, other.sumsq);
  into.disperse = StatDeviation(into.hits, into.avg, into.sumsq);
}

}  // namespace

void StatValue::Merge(const StatValue& other) {
  MergeHitSamples(*this, other);
  count = other.count;
  size = other.size;
  timelimit = other.timelimit;
  sizelimit = other.sizelimit;
}

void StateCacheStats::Merge(const StateCacheStats& other) {
  MergeHitSamples(*this, other);
  collisions = SaturatingAdd(collisions, other.collisions);
  timelimit = other.timelimit;
}

void ViewCacheStats::Merge(const ViewCacheStats& other) {
  MergeHitSamples(*this, other);
  timelimit = other.timelimit;
}

void StatRecord::Merge(const StatRecord& other) {
  loaded = SaturatingAdd(loaded, other.loaded);
  if (state_cache.hits != 0 || other.state_cache.hits != 0) {
    abssize = WeightedMean(state_cache.hits, abssize, other.state_cache.hits, other.abssize);
  }
  cache.Merge(other.cache);
  state_cache.Merge(other.state_cache);
  hist_state_cache.Merge(other.hist_state_cache);
  view_cache.Merge(other.view_cache);
  hist_view_cache.Merge(other.hist_view_cache);
}

}  // namespace NSquemot
