/*
 * Builds a forced import job from its XML element and registers its constructor with the factory.
 * The common construction runs first, then the options are read and the folder name is checked;
 * only a job that passes is handed on for saving.
 */
#include "scheduler/force_import_job.h"

#include <QString>
#include <algorithm>

#include "scheduler/job_scheduler.h"

namespace vantorel {
namespace {

bool IsOptionSet(const QDomElement& element, const char* name) {
  return element.attribute(QString::fromLatin1(name)).toLower() == QLatin1String("true");
}

}  // namespace

bool IsSafeForceImportFolder(std::u16string_view folder) {
  // Empty stands for the root folder. Refusing a leading dot also covers "." and "..", while
  // "a..b" passes.
  if (folder.empty()) return true;
  if (folder.front() == u'.') return false;
  return std::none_of(folder.begin(), folder.end(),
                      [](char16_t unit) { return unit == u'/' || unit == u'\\' || unit == 0; });
}

ForceImportJob::ForceImportJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  const QDomElement& element = arguments.element;
  if (IsOptionSet(element, "test")) import_options_ |= kForceImportTest;
  if (IsOptionSet(element, "delete")) import_options_ |= kForceImportDelete;
  if (IsOptionSet(element, "keep-temp")) import_options_ |= kForceImportKeepTemp;
  // The folder names a new job only; a loaded job keeps its stored name.
  if (id == 0) name = element.attribute(QStringLiteral("folder")).toStdU16String();
  // A loaded job's stored name is checked as well. The return skips SaveConstructed, so a refused
  // job is not saved from here.
  if (!IsSafeForceImportFolder(name)) {
    SetState(kJobInvalid);
    return;
  }
  SaveConstructed(arguments);
}

ForceImportJob::~ForceImportJob() = default;

std::unique_ptr<Job> ForceImportJob::Make(const JobArguments& arguments) {
  return std::make_unique<ForceImportJob>(arguments);
}

bool RegisterForceImportJob(JobFactory& factory) {
  return factory.Register(kJobTypeForceImport, &ForceImportJob::Make);
}

}  // namespace vantorel
