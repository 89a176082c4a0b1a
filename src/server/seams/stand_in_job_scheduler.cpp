/*
 * Holds jobs in a vector sorted by due time, with jobs that have none at the end. Insert and
 * RunDueJobs both place a job by DueBefore, so the front job alone tells whether anything is due.
 * The mutex covers the queue and the id counter.
 */
#include "server/seams/stand_in_job_scheduler.h"

#include <algorithm>
#include <cstdint>

namespace vantorel {
namespace {

// Jobs without a due time go behind every job that has one.
bool DueBefore(int64_t left, int64_t right) {
  // A negative time means no due time: for 5 and -1 the order is 5, -1, and two negative times
  // count as equal.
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
  return std::make_unique<PlannedJob>(BuiltInJobName(job));
}

void StandInJobScheduler::Insert(std::unique_ptr<Job> job, uint32_t /*flags*/) {
  if (!job) return;
  const std::lock_guard<std::mutex> hold(mutex_);
  const int64_t due = job->DueTime();
  // upper_bound puts a job behind those with the same due time, so equal ones keep their order of
  // insertion.
  const auto place = std::upper_bound(queue_.begin(), queue_.end(), due, [](int64_t time, const auto& queued) {
    return DueBefore(time, queued->DueTime());
  });
  queue_.insert(place, std::move(job));
}

void StandInJobScheduler::Clear(bool /*keep_lock*/) {
  const std::lock_guard<std::mutex> hold(mutex_);
  queue_.clear();
}

uint32_t StandInJobScheduler::RunDueJobs(bool /*paused*/, int64_t now) {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::unique_ptr<Job>> due;
  // Due jobs all leave the queue before one is put back; otherwise a job whose next run is still
  // not after now would be taken again in the same pass.
  while (!queue_.empty() && queue_.front()->DueTime() >= 0 && queue_.front()->DueTime() <= now) {
    due.push_back(std::move(queue_.front()));
    queue_.erase(queue_.begin());
  }
  for (std::unique_ptr<Job>& job : due) {
    // A job without a further run goes.
    if (!job->ComputeNextRun(now)) continue;
    const int64_t next = job->DueTime();
    const auto place = std::upper_bound(queue_.begin(), queue_.end(), next, [](int64_t time, const auto& queued) {
      return DueBefore(time, queued->DueTime());
    });
    queue_.insert(place, std::move(job));
  }
  if (queue_.empty() || queue_.front()->DueTime() < 0) return 0;
  // The wait until the front job, from seconds to milliseconds: due 5 seconds from now gives 5000.
  // An overdue job gives 1, since 0 is the answer when no queued job has a due time.
  const int64_t milliseconds = (queue_.front()->DueTime() - now) * 1000;
  return static_cast<uint32_t>(std::clamp<int64_t>(milliseconds, 1, UINT32_MAX));
}

std::vector<const Job*> StandInJobScheduler::QueuedJobs() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<const Job*> jobs;
  jobs.reserve(queue_.size());
  for (const auto& job : queue_) jobs.push_back(job.get());
  return jobs;
}

}  // namespace vantorel
