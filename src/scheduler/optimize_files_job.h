#pragma once
// The optimize-files job: finds stored files with the same content, keeps
// the first of each group, points every document reference of the others
// at it in the main and the archive database and marks their records for
// deletion. On the way it records the true size and CRC of files whose
// content changed and marks files missing from their store.
//
// A group is a run of prgetstopt's rows with equal recorded size and CRC
// (the routine returns them one after another). Files are compared by
// streaming both through two block buffers, so memory does not grow with
// the files; each file's CRC is computed at most once in a run.
#include <cstdint>
#include <memory>

#include "scheduler/model/job.h"

namespace vantorel {

inline constexpr char16_t kOptimizeFilesJobName[] = u"Optimize files";

// Messages of a run.
inline constexpr uint32_t kMsgOptimizeStart = 2083800;
inline constexpr uint32_t kMsgOptimizeFinished = 2083801;
inline constexpr uint32_t kMsgOptimizeStoppedByTime = 2083802;
inline constexpr uint32_t kMsgOptimizeNoContext = 2083850;
inline constexpr uint32_t kMsgOptimizeStepFailed = 2083851;
inline constexpr uint32_t kMsgOptimizeNoRight = 2083852;
inline constexpr uint32_t kMsgOptimizeFileMissing = 2083853;
inline constexpr uint32_t kMsgOptimizeLockHeld = 2083854;
inline constexpr uint32_t kMsgOptimizeFileUnreadable = 2083855;
inline constexpr uint32_t kMsgOptimizeInstanceHalting = 2083856;
inline constexpr uint32_t kMsgOptimizeRetry = 2083857;

// How often a change of references is tried at most, and the pause before
// the first repetition (doubled each time, up to the cap).
inline constexpr int kOptimizeChangeAttempts = 10;
inline constexpr int64_t kOptimizeFirstPauseMs = 10;
inline constexpr int64_t kOptimizePauseCapMs = 1000;

class OptimizeFilesJob : public Job {
 public:
  // The common construction, then the attributes: del-cache (cleared only
  // by "false" in any case), wait-for-lock (set only by "true"), and
  // max-runtime and query-timeout, which must be unsigned decimals, else the
  // job is invalid. A new job (no id) is named "Optimize files" and written
  // to the job table.
  explicit OptimizeFilesJob(const JobArguments& arguments);

  // One run; true when it finished, also when it stopped at the maximum run
  // time.
  [[nodiscard]] bool Execute() override;

  bool delete_caches() const { return delete_caches_; }
  bool wait_for_lock() const { return wait_for_lock_; }
  uint32_t max_runtime() const { return max_runtime_; }
  uint32_t query_timeout() const { return query_timeout_; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);

 private:
  bool delete_caches_ = true;
  bool wait_for_lock_ = false;
  uint32_t max_runtime_ = 0;  // seconds; 0: none
  uint32_t query_timeout_ = 0;
};

}  // namespace vantorel
