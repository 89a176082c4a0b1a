// The application context's part of get-scan-files.
#include "actions/scan_files/scan_files_report.h"
#include "scheduler/job_scheduler.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"

namespace vantorel {

bool AppContext::WriteScanFiles(NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* archive,
                                NSquemot::Buffer& reply, bool verbose) {
  // A null pointer means the caller lends no holder, and nothing is reported. An empty holder is
  // filled through the instance and stays open for the caller afterwards; a filled one needs no
  // instance.
  if (archive == nullptr) return false;
  if (!*archive && (instance_ == nullptr || !instance_->OpenArchiveDatabase(*archive, &log, true))) return false;
  return WriteScanFileReport(log, **archive, reply, verbose);
}

bool AppContext::ScanFilesOfInstance::IsScanFilesRunning() {
  // No instance or no scheduler counts as not running.
  const JobScheduler* scheduler = context_.instance_ != nullptr ? context_.instance_->job_scheduler() : nullptr;
  return scheduler != nullptr && scheduler->IsScanFilesRunning();
}

}  // namespace vantorel
