#pragma once
// The two job kinds of the file stores: ManageStoresJob (type 10), a job
// that can be planned and whose run does nothing, and OptimizeFilesJob
// (type 8, optimize_files_job.h).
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

// Registers ManageStoresJob and OptimizeFilesJob in `factory`; false when
// either type has a constructor already.
[[nodiscard]] bool RegisterFileStoreJobs(JobFactory& factory);

}  // namespace vantorel
