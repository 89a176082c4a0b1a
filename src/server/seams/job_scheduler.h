#pragma once
// What the instance asks of its job queue: load the stored jobs, queue the
// four built-in jobs, count the running ones and delete them all. The
// scheduler subsystem implements it; until then the program runs with the
// stand-in of stand_in_job_scheduler.h.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scheduler/model/job.h"
#include "statistics/job_counters.h"

namespace vantorel {

// A built-in job until the built-in jobs' own classes exist: it carries
// its plan and next run, and its run does nothing.
class PlannedJob final : public Job {
 public:
  explicit PlannedJob(std::string_view job_name);
  [[nodiscard]] bool Execute() override { return true; }
  // The name as UTF-8.
  std::string NameText() const;
};

enum class BuiltInJob : uint8_t { kCollectStatistics, kResyncIdentities, kDeleteRegistrations, kDeleteFiles };

// "Collect Statistics", "Resync Identities", "Delete Registrations", "Delete Files".
const char* BuiltInJobName(BuiltInJob job);

class JobScheduler {
 public:
  virtual ~JobScheduler() = default;

  // Reads every stored job and queues it; false on failure.
  [[nodiscard]] virtual bool LoadJobs() = 0;
  virtual uint32_t JobCount() const = 0;
  // Increments and answers the queue's job-id counter.
  virtual uint32_t NewJobId() = 0;
  // A built-in job of its own class with id 0 and its name, not yet queued.
  virtual std::unique_ptr<Job> NewBuiltInJob(BuiltInJob job) = 0;
  // Queues the job in due-time order, after jobs due at the same time.
  virtual void Insert(std::unique_ptr<Job> job, uint32_t flags) = 0;
  // The number of job threads running now.
  virtual uint32_t RunningJobCount() const = 0;
  // The number of queued jobs and the totals of the jobs run by kind.
  virtual JobCounters Counters() const = 0;
  // Waits until no job thread runs and deletes every queued job; takes the
  // queue's write lock unless the caller holds it (`keep_lock`).
  virtual void Clear(bool keep_lock) = 0;
  // Starts every job due at `now` (seconds; a paused instance runs only the
  // jobs that run while paused) and answers the milliseconds until the next
  // due job, 0 when none is queued.
  virtual uint32_t RunDueJobs(bool paused, int64_t now) = 0;
};

}  // namespace vantorel
