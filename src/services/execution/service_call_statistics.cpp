/*
 * Folds each finished call into its service's counters, average duration and sum of squares.
 * RecordServiceCall works under the registry's lock and raises the count first, since
 * UpdateRunningAverage expects a count that includes the new sample. The sums saturate through two
 * small helpers.
 */
#include "services/execution/service_call_statistics.h"

#include <limits>

#include "services/service_registry.h"

namespace vantorel {
namespace {

constexpr uint64_t kMostCalls = std::numeric_limits<uint64_t>::max();

// The comparison is made by subtraction because a + b could already have wrapped: with a one below
// the maximum and b = 2, the room left is 1, so the maximum is returned.
uint64_t SaturatingSum(uint64_t a, uint64_t b) { return b > kMostCalls - a ? kMostCalls : a + b; }

uint64_t SaturatingSquare(uint64_t value) {
  // The square of a 64-bit value always fits 128 bits. Durations from 4294967296 microseconds,
  // about 72 minutes, saturate on their own.
  const unsigned __int128 square = static_cast<unsigned __int128>(value) * value;
  return square > kMostCalls ? kMostCalls : static_cast<uint64_t>(square);
}

}  // namespace

uint64_t UpdateRunningAverage(uint64_t average, uint64_t n, uint64_t sample) {
  if (n == 0) return sample;
  // The total of the samples needs more than 64 bits once the average and
  // the count are both large.
  using Wide = unsigned __int128;
  const Wide total = static_cast<Wide>(n - 1) * average + sample;
  const Wide quotient = total / n;
  const Wide remainder = total % n;
  const Wide half = (static_cast<Wide>(n) + 1) / 2;
  // For n = 4, average 10 and sample 12 the total is 42: quotient 10, remainder 2, half 2, and the
  // sum equals an even n, so the result is 11. For an odd n equality lies below one half: n = 3,
  // average 10, sample 11 leaves remainder 1 and stays 10.
  const bool up = remainder + half > n || (remainder + half == n && n % 2 == 0);
  const Wide rounded = up ? quotient + 1 : quotient;
  return rounded > kMostCalls ? kMostCalls : static_cast<uint64_t>(rounded);
}

void RecordServiceCall(ServiceRegistry& registry, std::u16string_view name, bool succeeded, uint8_t depth,
                       uint64_t microseconds) {
  // Names that agree in their first 128 units share one record.
  std::u16string_view kept = name.substr(0, kStatisticsNameLength);
  // A cut between the halves of a surrogate pair would keep half a character.
  if (kept.size() < name.size() && !kept.empty() && (kept.back() & 0xFC00) == 0xD800) kept.remove_suffix(1);
  // The lock spans the lookup and every update, because `stats` refers to the registry's own
  // record.
  registry.LockStatistics();
  ServiceCallStats& stats = registry.StatisticsOf(kept);
  uint64_t& count = succeeded ? stats.successes : stats.failures;
  count = SaturatingSum(count, 1);
  if (depth > stats.deepest_nesting) stats.deepest_nesting = depth;
  stats.average_microseconds =
      UpdateRunningAverage(stats.average_microseconds, SaturatingSum(stats.successes, stats.failures), microseconds);
  stats.squared_microseconds = SaturatingSum(stats.squared_microseconds, SaturatingSquare(microseconds));
  registry.UnlockStatistics();
}

}  // namespace vantorel
