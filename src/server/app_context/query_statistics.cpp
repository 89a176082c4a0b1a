/*
 * Adds each query run to the running statistics, if the query_duration setting is on.
 */
#include "server/app_context/query_statistics.h"

#include "server/app_context/app_context.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {

void RecordQueryRun(QueryStat& stat, uint64_t query_us, uint64_t fetch_us) {
  // Both means need the count before this run, so it is raised last. With count 3, mean 100 and a
  // run of 200 the mean becomes 125; raising the count first would give 120.
  stat.avg = NSquemot::WeightedMean(stat.count, stat.avg, 1, query_us);
  stat.avg_fetch = NSquemot::WeightedMean(stat.count, stat.avg_fetch, 1, fetch_us);
  stat.sumsq = NSquemot::SaturatingAdd(stat.sumsq, NSquemot::SaturatingSquare(query_us));
  stat.sumsq_fetch = NSquemot::SaturatingAdd(stat.sumsq_fetch, NSquemot::SaturatingSquare(fetch_us));
  stat.count = NSquemot::SaturatingAdd(stat.count, 1);
}

void AppContext::RecordQueryDurations(const QueryStatKey& key, uint64_t query_us, uint64_t fetch_us) {
  if (!settings().Flag(flag::query_duration)) return;
  LockQueryStats();
  // The lookup stays under the lock too, since it may add a record.
  RecordQueryRun(query_statistics_[key], query_us, fetch_us);
  UnlockQueryStats();
}

}  // namespace vantorel
