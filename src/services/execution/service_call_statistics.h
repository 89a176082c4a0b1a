#pragma once
// The per-service figures a finished call leaves in the registry: the
// successful and failed counts, the largest nesting depth, the running
// average of the durations and the sum of their squares. Every figure stops
// at its largest value instead of wrapping.
#include <cstdint>
#include <string_view>

namespace vantorel {

class ServiceRegistry;

// The longest service name the statistics keep; a longer name counts under
// its first characters.
inline constexpr std::size_t kStatisticsNameLength = 128;

// The average of `n` samples (n >= 1) when the n-th, `sample`, joins the
// n - 1 that gave `average`: the exact quotient, an exact half rounded up.
uint64_t UpdateRunningAverage(uint64_t average, uint64_t n, uint64_t sample);

// Adds one call of `name` under the registry's statistics lock.
void RecordServiceCall(ServiceRegistry& registry, std::u16string_view name, bool succeeded, uint8_t depth,
                       uint64_t microseconds);

}  // namespace vantorel
