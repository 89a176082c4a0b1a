#pragma once
// The counters of the queries the sql-query action ran, by the query's
// identity: written by its result writer under the context's query-statistics
// lock, read by the statistics report.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"

namespace vantorel {

struct QueryStatistics {
  uint64_t runs = 0;
  // Running mean and sum of squared deviations of the rows a run answered.
  double row_mean = 0;
  double row_square_sum = 0;
  // The same of a run's duration.
  double duration_mean = 0;
  double duration_square_sum = 0;
};

using QueryStatisticsMap = std::unordered_map<std::u16string, QueryStatistics, NSquemot::Crc64KeyHash, std::equal_to<>>;

}  // namespace vantorel
