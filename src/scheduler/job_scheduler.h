#pragma once
// The instance's job queue and run loop. Jobs wait in a queue ordered by
// their due time; on each pass the instance's main loop runs the due ones:
// a built-in job inline, every other job on a job thread of its own. After
// its run a job is planned again and re-queued, or dropped once its row is
// gone.
//
// Locks, always taken in this order and never the other way: the run mutex
// (the running jobs, and everything a job thread does after its run, which
// may write log rows), then the scheduler lock (the queue and the id
// counter; re-entrant for writers, shared by the listing), then the
// instance's main-database mutex (taken by the job-table writers).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "foundation/sync/lock_words.h"
#include "scheduler/model/job.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class Database;
class JobHost;
class RoutineCall;
class ServerDatabase;
class UserEntry;

// Makes a job of one stored type; the job made may be invalid.
using JobConstructor = std::unique_ptr<Job> (*)(const JobArguments& arguments);

// The constructors of the stored job types 1 to 10. Each kind registers its
// own when the instance is built, before jobs are loaded or added; afterwards
// the table is only read.
class JobFactory {
 public:
  // False for a type outside 1-10 or one that has a constructor already.
  [[nodiscard]] bool Register(int64_t type, JobConstructor constructor);
  // Null for a type outside 1-10 or one without a constructor.
  JobConstructor Find(int64_t type) const;
  // The job of `type` made from `arguments` (their type set to `type`);
  // null when the type has no constructor.
  std::unique_ptr<Job> Create(int64_t type, JobArguments arguments) const;

 private:
  std::array<JobConstructor, kJobTypeStore> constructors_{};
};

// What the job listing selects; a filter that is not given selects all.
struct JobListFilter {
  bool system = false;  // built-in and system jobs too
  std::optional<int64_t> id;
  std::optional<int64_t> user;
  std::optional<int64_t> type;
  std::optional<std::u16string> name;
};

// A job built into the instance: not stored, type -1, run in the service
// thread. Its run does nothing and succeeds; the four built-in jobs derive
// from it with runs of their own.
class PlannedJob : public Job {
 public:
  explicit PlannedJob(std::string_view job_name);
  [[nodiscard]] bool Execute() override { return true; }
  // The name as UTF-8.
  std::string NameText() const;
};

enum class BuiltInJob : uint8_t { kCollectStatistics, kResyncIdentities, kDeleteRegistrations, kDeleteFiles };

// "Collect Statistics", "Resync Identities", "Delete Registrations", "Delete Files".
const char* BuiltInJobName(BuiltInJob job);

// The run totals of the job kinds, as read at one moment.
struct JobRunCounts {
  uint64_t jobs = 0;  // queued now
  uint64_t force_imports = 0;
  uint64_t imports = 0;
  uint64_t exports = 0;
  uint64_t actions = 0;
  uint64_t services = 0;
  uint64_t requests = 0;
  uint64_t files_word = 0;  // files tested in the low half, deleted in the high
};

// What the job kinds add to as they run; read without a lock.
struct JobRunCounters {
  std::atomic<uint64_t> force_imports{0};
  std::atomic<uint64_t> imports{0};
  std::atomic<uint64_t> exports{0};
  std::atomic<uint64_t> files_word{0};
  std::atomic<uint64_t> actions{0};
  std::atomic<uint64_t> services{0};
  std::atomic<uint64_t> requests{0};
};

// The milliseconds a Clear waits at most in one step for job threads to end.
inline constexpr uint32_t kJobClearWaitMilliseconds = 300;
// The delay after which a job whose thread did not start, or whose row could
// not be removed, comes due again.
inline constexpr int64_t kJobRetryDelay = 60;

class JobScheduler {
 public:
  // `host` is not owned and outlives the scheduler.
  explicit JobScheduler(JobHost& host);
  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;
  // Clears the queue (waiting for the job threads to end first).
  virtual ~JobScheduler();

  // Rebuilds the queue from the job table: every stored job that is not
  // deleted, made by the factory, adjusted by the result of its last run.
  // Rows of unknown or not yet built types (2003010) and invalid ones
  // (2003011) are skipped and stay in the table. False, with the queue
  // empty, when the table could not be read.
  [[nodiscard]] virtual bool LoadJobs();
  // Appends the job list: every queued job, then every running job that is
  // not also queued, each passing `filter`.
  void WriteJobList(NSquemot::Buffer& out, const JobListFilter& filter) const;
  JobFactory& factory() { return factory_; }
  JobHost& host() { return host_; }
  const JobFactory& factory() const { return factory_; }
  virtual uint32_t JobCount() const;
  // Adds 1 to the job-id counter and answers it.
  virtual int64_t NewJobId();
  // A built-in job of the scheduler's host with id 0 and its name, not yet
  // queued; its run works on the host's BuiltIns.
  virtual std::unique_ptr<Job> NewBuiltInJob(BuiltInJob job);
  // Queues the job behind every job due at or before its due time. Unless
  // the caller holds the scheduler lock (`held`), a job that became the head
  // wakes the main loop.
  virtual void Insert(std::unique_ptr<Job> job, bool held);
  // The number of job threads running now.
  virtual uint32_t RunningJobCount() const;
  // Waits up to `limit` until no job thread runs; true when none does.
  [[nodiscard]] bool WaitForJobThreads(std::chrono::milliseconds limit);
  // The queue's length and the kinds' run totals.
  JobRunCounts Counters() const;
  JobRunCounters& run_counters() { return run_counters_; }
  // Waits (never under the scheduler lock's wait) until no job thread runs,
  // then destroys every queued job. `held`: the caller holds the scheduler
  // lock. Job threads that end meanwhile destroy their jobs instead of
  // re-queueing them.
  virtual void Clear(bool held);
  // Runs every job due at `now` (0: the host's clock); a paused instance
  // skips the jobs that do not run while paused. Answers the milliseconds
  // until the head job is due: 0 with an empty queue, at least 1.
  virtual uint32_t RunDueJobs(bool paused, int64_t now);
  // Deletes job `id`, queued or running, when `user` may (no user: an
  // internal caller). A running job loses its row and is dropped after its
  // run. False when there is no such job, the user may not, or its row
  // stays.
  [[nodiscard]] bool DeleteJob(int64_t id, const UserEntry* user, std::unique_ptr<ServerDatabase>* slot);
  // Whether a scan-files job is executing now.
  bool IsScanFilesRunning() const;
  // A scan-files run marks itself for its whole execution, also when it is
  // executed outside a job thread.
  void ScanFilesRunStarted() { scan_files_runs_.fetch_add(1, std::memory_order_acq_rel); }
  void ScanFilesRunEnded() { scan_files_runs_.fetch_sub(1, std::memory_order_acq_rel); }

  // The body of a job thread.
  void JobThread(Job* started);

 protected:
  // Called by WriteJobList between its two halves, holding neither lock: a
  // job may start meanwhile, and is then both listed as queued and found
  // running.
  virtual void JobListHalfway() const {}

 private:
  class SchedulerLock final : public NSquemot::EntryLockWords {};

  // The queue operations under the scheduler lock.
  void InsertLocked(std::unique_ptr<Job> job);
  // Gives the job up: destroyed when its row is gone, else due again later.
  void DropLocked(std::unique_ptr<Job> job, int64_t now);
  // Re-queues when the job has a further run, else drops it.
  void PlanAgainLocked(std::unique_ptr<Job> job, int64_t now);
  void FailsafeLocked(std::unique_ptr<Job> job, int64_t now);
  void RunInlineLocked(std::unique_ptr<Job> job, int64_t now);
  void StartThreadLocked(std::unique_ptr<Job> job, int64_t now);
  // A job thread's re-queue: gives the job back to the queue, or destroys
  // it once a Clear has begun; never waits for the scheduler lock while a
  // Clear may be holding it.
  void RequeueFromThread(std::unique_ptr<Job> job);
  // The job thread's steps after the run, under the run mutex.
  void FinishRun(std::unique_ptr<Job> job, bool succeeded, int64_t now, size_t running);
  // The loader's steps on the main connection, with both locks held; false
  // when the table could not be read or the routine answered an error.
  [[nodiscard]] bool ReadStoredJobs(Database& database);
  [[nodiscard]] bool ReadLoadedSets(RoutineCall& call, Database& database, int64_t now);
  // Makes, adjusts and queues the job of one fetched row.
  void LoadRow(int64_t type, const JobArguments& arguments, std::optional<int64_t> last_status, int64_t now);
  // Whether `user` may delete `job`.
  static bool MayDelete(const Job& job, const UserEntry* user);

  JobHost& host_;
  // Guards the running jobs and threads; held by a job thread from the end
  // of its run until it is back in the queue or gone.
  mutable std::mutex run_mutex_;
  // Guards the queue and the id counter.
  mutable SchedulerLock lock_;
  std::list<std::unique_ptr<Job>> queue_;         // guarded by lock_
  int64_t last_id_ = 0;                           // guarded by lock_
  std::unordered_set<uint64_t> running_threads_;  // guarded by run_mutex_
  std::unordered_set<Job*> running_jobs_;         // guarded by run_mutex_
  // Set while a Clear waits; job threads then destroy their jobs.
  std::atomic<bool> clearing_{false};
  // The number of job threads between their start and their end; Clear
  // waits on `ended_` until it is 0. Guarded by ended_mutex_, which is taken
  // last, after any other lock.
  mutable std::mutex ended_mutex_;
  std::condition_variable ended_;
  uint32_t live_threads_ = 0;  // guarded by ended_mutex_
  JobRunCounters run_counters_;
  // The scan-files runs executing now.
  std::atomic<uint32_t> scan_files_runs_{0};
  JobFactory factory_;
};

}  // namespace vantorel
