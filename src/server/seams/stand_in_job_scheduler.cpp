#include "server/seams/stand_in_job_scheduler.h"

#include <algorithm>

namespace vantorel {
namespace {

// Jobs without a due time go behind every job that has one.
bool DueBefore(int64_t left, int64_t right) {
  if (left < 0) return false;
  return right < 0 || left < right;
}

}  // namespace

uint32_t StandInJobScheduler::JobCount() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(queue_.size());
}

uint32_t StandInJobScheduler::NewJobId() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return ++last_id_;
}

std::unique_ptr<Job> StandInJobScheduler::NewBuiltInJob(BuiltInJob job) {
  return std::make_unique<Job>(BuiltInJobName(job));
}

void StandInJobScheduler::Insert(std::unique_ptr<Job> job, uint32_t /*flags*/) {
  if (!job) return;
  const std::lock_guard<std::mutex> hold(mutex_);
  const int64_t due = job->next_run;
  const auto place = std::upper_bound(queue_.begin(), queue_.end(), due, [](int64_t time, const auto& queued) {
    return DueBefore(time, queued->next_run);
  });
  queue_.insert(place, std::move(job));
}

void StandInJobScheduler::Clear(bool /*keep_lock*/) {
  const std::lock_guard<std::mutex> hold(mutex_);
  queue_.clear();
}

std::vector<const Job*> StandInJobScheduler::QueuedJobs() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<const Job*> jobs;
  jobs.reserve(queue_.size());
  for (const auto& job : queue_) jobs.push_back(job.get());
  return jobs;
}

}  // namespace vantorel
