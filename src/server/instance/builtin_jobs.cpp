#include "server/instance/builtin_jobs.h"

#include <ctime>

namespace vantorel {
namespace {

constexpr int64_t kStatisticsPeriod = 3600;

bool LocalTime(int64_t now, std::tm* local) {
  const auto seconds = static_cast<std::time_t>(now);
  return localtime_r(&seconds, local) != nullptr;
}

// Plan kind 1 with the period, the anchor as next run, moved on to the first
// point of the grid that lies after `now`.
void Queue(JobScheduler& scheduler, BuiltInJob kind, int64_t period, int64_t anchor, int64_t now) {
  std::unique_ptr<Job> job = scheduler.NewBuiltInJob(kind);
  if (!job) return;
  job->id = scheduler.NewJobId();
  job->plan = JobPlan{kPlanInterval, static_cast<uint64_t>(period)};
  job->next_run = anchor;
  static_cast<void>(job->ComputeNextRun(now));
  scheduler.Insert(std::move(job), false);
}

}  // namespace

int64_t StartOfLocalHour(int64_t now) {
  // Counted back from `now`: rebuilding the hour from its local fields could
  // give the other of the two hours that the change to winter time repeats.
  std::tm local{};
  if (!LocalTime(now, &local)) return now;
  return now - local.tm_min * int64_t{60} - local.tm_sec;
}

int64_t StartOfLocalDay(int64_t now) {
  std::tm local{};
  if (!LocalTime(now, &local)) return now;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // The zone decides about summer time at midnight.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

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
