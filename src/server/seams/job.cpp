#include "server/seams/job_scheduler.h"

namespace vantorel {

void Job::ComputeNextRun(int64_t now) {
  if (period_seconds <= 0 || first_run_base < 0) {
    next_run = kNoJobTime;
    return;
  }
  if (first_run_base > now) {
    next_run = first_run_base;
    return;
  }
  next_run = first_run_base + ((now - first_run_base) / period_seconds + 1) * period_seconds;
}

const char* BuiltInJobName(BuiltInJob job) {
  switch (job) {
    case BuiltInJob::kCollectStatistics:
      return "Collect Statistics";
    case BuiltInJob::kResyncIdentities:
      return "Resync Identities";
    case BuiltInJob::kDeleteRegistrations:
      return "Delete Registrations";
    case BuiltInJob::kDeleteFiles:
      return "Delete Files";
  }
  return "";
}

}  // namespace vantorel
