#pragma once
// The job kinds of the file stores: ManageStoresJob (type 10), a job that
// can be planned and whose run does nothing, OptimizeFilesJob (type 8,
// optimize_files_job.h) and ScanFilesJob (type 4, scan_files_job.h).
#include <memory>

#include "scheduler/job_scheduler.h"

namespace vantorel {

inline constexpr char16_t kManageStoresJobName[] = u"Manage stores";

class ManageStoresJob final : public Job {
 public:
  // The common construction; a new job (no id) is named "Manage stores" and
  // written to the job table.
  explicit ManageStoresJob(const JobArguments& arguments);
  // Nothing to do: a run succeeds.
  [[nodiscard]] bool Execute() override { return true; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);
};

// Registers ManageStoresJob, OptimizeFilesJob and ScanFilesJob in
// `factory`; false when any of the types has a constructor already.
[[nodiscard]] bool RegisterFileStoreJobs(JobFactory& factory);

}  // namespace vantorel
