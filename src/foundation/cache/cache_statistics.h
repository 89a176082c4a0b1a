#pragma once
// The statistics values of the caches and the arithmetic every statistics
// record shares: the one standard-deviation rule and the weighted means.
// Counts, means and deviations are unsigned 64-bit integers (truncated);
// products are formed in 128 bits and nothing wraps: results that would not
// fit saturate.
#include <cstdint>

namespace NSquemot {

// `value` as an unsigned 64-bit integer: negative values and NaN give 0,
// values of 2^64 and above the largest integer.
uint64_t SaturatingToUnsigned(double value);
// Inline: a cache hit forms both while it records its interval.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
// a × a, or the largest integer when that does not fit.
inline uint64_t SaturatingSquare(uint64_t a) {
  uint64_t square = 0;
  return __builtin_mul_overflow(a, a, &square) ? UINT64_MAX : square;
}

// The running mean `mean` of `count` − 1 samples with one more sample
// `sample` joined, rounded half up: (mean·(count − 1) + sample) ÷ count.
// `count` counts the new sample (at least 1). Formed in one word while that
// fits, in two words beyond.
uint64_t RunningMeanBeyondWord(uint64_t mean, uint64_t count, uint64_t sample);
inline uint64_t RunningMeanWithSample(uint64_t mean, uint64_t count, uint64_t sample) {
  uint64_t product = 0;
  uint64_t sum = 0;
  if (__builtin_mul_overflow(mean, count - 1, &product) || __builtin_add_overflow(product, sample, &sum)) {
    return RunningMeanBeyondWord(mean, count, sample);
  }
  const uint64_t quotient = sum / count;
  const uint64_t remainder = sum % count;
  // Half or more of the divisor rounds up.
  return remainder >= count - remainder ? quotient + 1 : quotient;
}

// The standard deviation of `count` samples of mean `mean` whose squares sum
// to `sum_of_squares`: 0 below two samples, else the root of
// |sum_of_squares − count·mean·mean| ÷ (count − 1).
uint64_t StatDeviation(uint64_t count, uint64_t mean, uint64_t sum_of_squares);
// The mean of `first_count` samples of mean `first` and `second_count`
// samples of mean `second`; 0 without samples.
uint64_t WeightedMean(uint64_t first_count, uint64_t first, uint64_t second_count, uint64_t second);
// The mean of the samples a running mean `running` over `running_count`
// samples gained since it was `earlier` over `earlier_count`; 0 when no
// sample was added (or the counter was reset meanwhile).
uint64_t MeanTakenOut(uint64_t running_count, uint64_t running, uint64_t earlier_count, uint64_t earlier);

// The summary of one cache.
struct StatValue {
  uint64_t misses = 0;     // look-ups that found nothing
  uint64_t hits = 0;       // look-ups that found an entry; the samples of avg
  uint64_t avg = 0;        // mean re-access interval of hit entries, ms
  uint64_t sumsq = 0;      // sum of squares of those intervals
  uint64_t disperse = 0;   // their standard deviation
  uint64_t count = 0;      // entries in the cache
  uint64_t to_del = 0;     // entries on the cache's release list
  uint64_t size = 0;       // the cache's size as it reports it
  uint64_t timelimit = 0;  // its age limit, s
  uint64_t sizelimit = 0;  // its size limit

  // Adds `other` in: counts add, the mean is weighted by the hits, the levels
  // (count, size and both limits) are taken from `other`, to_del stays.
  void Merge(const StatValue& other);
  bool operator==(const StatValue&) const = default;
};

// The hit statistics of a document type's current-state and history-state
// caches.
struct StateCacheStats {
  uint64_t misses = 0;
  uint64_t hits = 0;
  uint64_t sumsq = 0;
  uint64_t avg = 0;
  uint64_t disperse = 0;
  uint64_t timelimit = 0;
  uint64_t collisions = 0;

  void Merge(const StateCacheStats& other);
  bool operator==(const StateCacheStats&) const = default;
};

// The same of its view and history-view caches.
struct ViewCacheStats {
  uint64_t misses = 0;
  uint64_t hits = 0;
  uint64_t sumsq = 0;
  uint64_t avg = 0;
  uint64_t disperse = 0;
  uint64_t timelimit = 0;

  void Merge(const ViewCacheStats& other);
  bool operator==(const ViewCacheStats&) const = default;
};

// The statistics of one document type's cache.
struct StatRecord {
  uint64_t loaded = 0;   // documents loaded into the cache
  uint64_t abssize = 0;  // running mean over the state-cache hits
  StatValue cache;
  StateCacheStats state_cache;
  StateCacheStats hist_state_cache;
  ViewCacheStats view_cache;
  ViewCacheStats hist_view_cache;

  // Adds `other` in: abssize is weighted by the state-cache hits before they
  // add (and kept when both have none), the caches merge.
  void Merge(const StatRecord& other);
  bool operator==(const StatRecord&) const = default;
};

}  // namespace NSquemot
