#pragma once
// The job queue the program runs with until the scheduler subsystem exists:
// the database holds no stored job, and the built-in jobs are queued as
// records without a body, so no job ever runs: a due one only moves on to
// its next run.
#include <memory>
#include <mutex>
#include <vector>

#include "server/seams/job_scheduler.h"

namespace vantorel {

class StandInJobScheduler final : public JobScheduler {
 public:
  [[nodiscard]] bool LoadJobs() override { return true; }
  uint32_t JobCount() const override;
  uint32_t NewJobId() override;
  std::unique_ptr<Job> NewBuiltInJob(BuiltInJob job) override;
  void Insert(std::unique_ptr<Job> job, uint32_t flags) override;
  uint32_t RunningJobCount() const override { return 0; }
  // No job of a kind runs here yet.
  JobCounters Counters() const override { return {}; }
  void Clear(bool keep_lock) override;
  // Moves every due job on to its next run without running a body.
  uint32_t RunDueJobs(bool paused, int64_t now) override;

  // The queued jobs in due order; valid until the queue changes.
  std::vector<const Job*> QueuedJobs() const;

 private:
  mutable std::mutex mutex_;
  uint32_t last_id_ = 0;
  std::vector<std::unique_ptr<Job>> queue_;
};

}  // namespace vantorel
