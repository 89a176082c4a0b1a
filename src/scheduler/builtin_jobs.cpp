/*
 * Builds the housekeeping jobs and holds what each does when it runs. MakeBuiltInJob picks the
 * class for a kind and then sets the job's host and scheduler, while Execute reaches the instance
 * through the BuiltInJobHost given at construction. Every run answers true, even when it had no
 * host to work on or could not get the lock, so skipped work waits for a later run.
 */
#include "scheduler/builtin_jobs.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "scheduler/job_host.h"
#include "server_core/files/delete_directory_tree.h"

namespace vantorel {
namespace {

constexpr uint64_t kFileTicksPerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;

// The base of the four: its host's work, or none.
class BuiltInWorkJob : public PlannedJob {
 public:
  // `work` is borrowed and may be null; when given, it has to outlive the job.
  BuiltInWorkJob(BuiltInJob kind, BuiltInJobHost* work) : PlannedJob(BuiltInJobName(kind)), work_(work) {}

 protected:
  BuiltInJobHost* work() const { return work_; }

 private:
  BuiltInJobHost* work_;
};

class CollectStatisticsJob final : public BuiltInWorkJob {
 public:
  explicit CollectStatisticsJob(BuiltInJobHost* work) : BuiltInWorkJob(BuiltInJob::kCollectStatistics, work) {}
  [[nodiscard]] bool Execute() override {
    if (work() == nullptr) return true;
    // With steps of 100 ms the wait lasts at most 200 x 100 ms = 20 s. After that the statistics
    // move on even if the pass is still running.
    for (uint32_t step = 0; step < kTrimEndWaitSteps && work()->TrimPassRunning(); ++step) {
      std::this_thread::sleep_for(work()->TrimWaitStep());
    }
    work()->NextStatisticsSlot();
    return true;
  }
};

// Resync Identities and Delete Registrations: the request bit, set under a
// read hold of the start-up lock taken without waiting; while someone holds
// it for writing the request waits for the next run.
class RequestBitJob final : public BuiltInWorkJob {
 public:
  RequestBitJob(BuiltInJob kind, BuiltInJobHost* work) : BuiltInWorkJob(kind, work), kind_(kind) {}
  [[nodiscard]] bool Execute() override {
    std::shared_mutex* lock = work() != nullptr ? work()->StartupLock() : nullptr;
    if (lock == nullptr) return true;
    const std::shared_lock<std::shared_mutex> hold(*lock, std::try_to_lock);
    if (!hold.owns_lock()) return true;
    work()->RaiseRequest(kind_);
    return true;
  }

 private:
  // Kept here because the base class uses the kind only to find the job's name.
  BuiltInJob kind_;
};

class DeleteFilesJob final : public BuiltInWorkJob {
 public:
  explicit DeleteFilesJob(BuiltInJobHost* work) : BuiltInWorkJob(BuiltInJob::kDeleteFiles, work) {}
  [[nodiscard]] bool Execute() override {
    if (work() == nullptr) return true;
    // Read once, so every directory of a run is measured against the same moment.
    const int64_t now = host != nullptr ? host->Now() : static_cast<int64_t>(std::time(nullptr));
    work()->VisitDeleteFilesDirectories([now](const DeleteFilesDirectory& directory) {
      // Deletion errors leave the files for the next run.
      static_cast<void>(DeleteDirectoryTree(directory.path, directory.recursive, directory.remove_directories,
                                            DeleteFilesCutOff(now, directory.age_days), nullptr));
    });
    return true;
  }
};

}  // namespace

uint64_t DeleteFilesCutOff(int64_t now, uint8_t age_days) {
  const uint64_t seconds = now > 0 ? static_cast<uint64_t>(now) : 0;
  const uint64_t ticks = seconds * kFileTicksPerSecond + kFileTimeUnixEpoch;
  const uint64_t age = uint64_t{age_days} * kSecondsPerDay * kFileTicksPerSecond;
  // One day is 86400 x 10000000 = 864000000000 ticks. The comparison comes first because the
  // subtraction is unsigned and would wrap around; a cut-off of 0 stands for the earliest file
  // time.
  return ticks > age ? ticks - age : 0;
}

std::unique_ptr<Job> MakeBuiltInJob(BuiltInJob kind, JobHost& host, JobScheduler& scheduler, BuiltInJobHost* work) {
  std::unique_ptr<Job> job;
  switch (kind) {
    case BuiltInJob::kCollectStatistics:
      job = std::make_unique<CollectStatisticsJob>(work);
      break;
    case BuiltInJob::kResyncIdentities:
    case BuiltInJob::kDeleteRegistrations:
      job = std::make_unique<RequestBitJob>(kind, work);
      break;
    case BuiltInJob::kDeleteFiles:
      job = std::make_unique<DeleteFilesJob>(work);
      break;
  }
  // The pointer is used unchecked, so a new kind needs a case above.
  job->host = &host;
  job->scheduler = &scheduler;
  return job;
}

}  // namespace vantorel
