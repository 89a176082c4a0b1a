/*
 * Builds the optimize-files job from its XML element and starts its runs. The constructor lets the
 * common part read the element first, then takes its own attributes over the defaults and saves
 * last, so an invalid job returns before it is saved. Execute gives each run a fresh
 * OptimizeFilesRun, so no run state stays in the job.
 */
#include "scheduler/optimize_files_job.h"

#include <QString>
#include <charconv>
#include <string>

#include "scheduler/job_host.h"
#include "scheduler/optimize_files_run.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// An unsigned 32-bit decimal: digits only, at least one, no overflow.
bool ParseOptimizeSeconds(const QString& text, uint32_t& value) {
  const std::string narrow = text.toStdString();
  if (narrow.empty()) return false;
  const char* end = narrow.data() + narrow.size();
  const auto [stop, error] = std::from_chars(narrow.data(), end, value);
  // The number must reach the end of the text, so "60s" is refused although from_chars reads 60.
  return error == std::errc() && stop == end && narrow.front() != '-' && narrow.front() != '+';
}

}  // namespace

OptimizeFilesJob::OptimizeFilesJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  const QDomElement& element = arguments.element;
  // The server's setting is the default and has to be in place before the query-timeout attribute
  // can replace it.
  if (host != nullptr) query_timeout_ = host->Settings().query_timeout;
  if (element.hasAttribute(QStringLiteral("del-cache"))) {
    delete_caches_ = element.attribute(QStringLiteral("del-cache")).toLower() != QStringLiteral("false");
  }
  if (element.hasAttribute(QStringLiteral("wait-for-lock"))) {
    wait_for_lock_ = element.attribute(QStringLiteral("wait-for-lock")).toLower() == QStringLiteral("true");
  }
  if ((element.hasAttribute(QStringLiteral("max-runtime")) &&
       !ParseOptimizeSeconds(element.attribute(QStringLiteral("max-runtime")), max_runtime_)) ||
      (element.hasAttribute(QStringLiteral("query-timeout")) &&
       !ParseOptimizeSeconds(element.attribute(QStringLiteral("query-timeout")), query_timeout_))) {
    SetState(kJobInvalid);
    return;
  }
  // A job that already has an id keeps the name it was loaded with.
  if (id == 0) name = kOptimizeFilesJobName;
  SaveConstructed(arguments);
}

bool OptimizeFilesJob::Execute() {
  OptimizeFilesRun run(*this);
  return run.Run();
}

std::unique_ptr<Job> OptimizeFilesJob::Make(const JobArguments& arguments) {
  return std::make_unique<OptimizeFilesJob>(arguments);
}

}  // namespace vantorel
