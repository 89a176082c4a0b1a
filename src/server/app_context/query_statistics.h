#pragma once
// The running statistics of the queries the sql-query action ran, by user,
// setting and interned document-type name (query and fetch time, µs), and
// the uses of each index: written under the context's query-statistics lock,
// read by the hourly roll-over under the same lock.
#include "statistics/statistics_records.h"

namespace vantorel {

using QueryStatisticsMap = QueryStatMap;
using IndexUseMap = IndexStatMap;

// One run of a query: both durations join the running means and the sums of
// squares of `stat`.
void RecordQueryRun(QueryStat& stat, uint64_t query_us, uint64_t fetch_us);

}  // namespace vantorel
