/*
 * Supplies job names: a PlannedJob takes its name as UTF-8, keeps it as UTF-16 and converts it
 * back on request, while built-in jobs map to fixed strings.
 */
#include "foundation/text/utf.h"
#include "server/seams/job_scheduler.h"

namespace vantorel {

PlannedJob::PlannedJob(std::string_view job_name) : Job(nullptr, nullptr, NSquemot::ToUtf16(job_name)) {}

std::string PlannedJob::NameText() const { return NSquemot::ToUtf8(name); }

const char* BuiltInJobName(BuiltInJob job) {
  switch (job) {
    case BuiltInJob::kCollectStatistics:
      return "Collect Statistics";
    case BuiltInJob::kResyncIdentities:
      return "Resync Identities";
    case BuiltInJob::kDeleteRegistrations:
      return "Delete Registrations";
    case BuiltInJob::kDeleteFiles:
      return "Delete Files";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

}  // namespace vantorel
