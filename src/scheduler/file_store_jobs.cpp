/*
 * Builds the stores job from its XML element and enters the file-store job kinds in the factory.
 * An element that leaves the job invalid is not saved.
 */
#include "scheduler/file_store_jobs.h"

#include "scheduler/optimize_files_job.h"
#include "scheduler/scan_files_job.h"

namespace vantorel {

ManageStoresJob::ManageStoresJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  if (id == 0) name = kManageStoresJobName;
  SaveConstructed(arguments);
}

std::unique_ptr<Job> ManageStoresJob::Make(const JobArguments& arguments) {
  return std::make_unique<ManageStoresJob>(arguments);
}

bool RegisterFileStoreJobs(JobFactory& factory) {
  // Each result is stored before they are combined, so a type that is already taken does not keep
  // the later ones from being registered.
  const bool optimize = factory.Register(kJobTypeOptimizeFiles, &OptimizeFilesJob::Make);
  const bool store = factory.Register(kJobTypeStore, &ManageStoresJob::Make);
  const bool scan = factory.Register(kJobTypeScanFiles, &ScanFilesJob::Make);
  return optimize && store && scan;
}

}  // namespace vantorel
