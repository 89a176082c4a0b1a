#include "server/instance/builtin_jobs.h"

#include <ctime>

namespace vantorel {
namespace {

constexpr int64_t kStatisticsPeriod = 3600;

// Local time of `now` with the fields below the hour (or the day) cleared,
// back in seconds since the epoch; the zone decides about summer time.
int64_t LocalTimeCut(int64_t now, bool whole_day) {
  const auto seconds = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return now;
  local.tm_min = 0;
  local.tm_sec = 0;
  if (whole_day) local.tm_hour = 0;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

void Queue(JobScheduler& scheduler, BuiltInJob kind, int64_t period, int64_t first_run_base, int64_t now) {
  std::unique_ptr<Job> job = scheduler.NewBuiltInJob(kind);
  if (!job) return;
  job->id = scheduler.NewJobId();
  job->enabled = 1;
  job->period_seconds = period;
  job->first_run_base = first_run_base;
  job->ComputeNextRun(now);
  scheduler.Insert(std::move(job), 0);
}

}  // namespace

int64_t StartOfLocalHour(int64_t now) { return LocalTimeCut(now, false); }

int64_t StartOfLocalDay(int64_t now) { return LocalTimeCut(now, true); }

void QueueBuiltInJobs(JobScheduler& scheduler, const ServerSettings& settings, int64_t now) {
  Queue(scheduler, BuiltInJob::kCollectStatistics, kStatisticsPeriod, StartOfLocalHour(now), now);
  const int64_t midnight = StartOfLocalDay(now);
  struct Optional {
    BuiltInJob kind;
    uint32_t period;
    uint32_t time;
  };
  const Optional optional_jobs[] = {
      {BuiltInJob::kResyncIdentities, settings.ident_resync_period, settings.ident_resync_time},
      {BuiltInJob::kDeleteRegistrations, settings.register_del_period, settings.register_del_time},
      {BuiltInJob::kDeleteFiles, settings.delete_files_period, settings.delete_files_time},
  };
  for (const Optional& job : optional_jobs) {
    if (job.period != 0) Queue(scheduler, job.kind, job.period, midnight + job.time, now);
  }
}

}  // namespace vantorel
