/*
 * Turns the XML element of a scan-files job into mode bits, flags and second counts, and hands
 * each pass to a run object. The constructor takes defaults from the host's settings first, lets
 * the attributes override them, and names and saves a new job last, when its modes are final. A
 * number that does not parse leaves the job invalid and unsaved.
 */
#include "scheduler/scan_files_job.h"

#include <QString>
#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "scheduler/job_host.h"
#include "scheduler/scan_files_run.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// An unsigned 32-bit decimal: digits only, at least one, no overflow.
bool ParseScanSeconds(const QString& text, uint32_t& value) {
  // from_chars stops at the first character that is no digit, so comparing stop with end refuses
  // "90s"; 4294967296 is refused as out of range.
  const std::string narrow = text.toStdString();
  if (narrow.empty() || narrow.front() == '-' || narrow.front() == '+') return false;
  const char* end = narrow.data() + narrow.size();
  const auto [stop, error] = std::from_chars(narrow.data(), end, value);
  return error == std::errc() && stop == end;
}

// A missing attribute reads as an empty string and so counts as not true.
bool IsTrue(const QDomElement& element, const char* attribute) {
  return element.attribute(QString::fromLatin1(attribute)).toLower() == QStringLiteral("true");
}

}  // namespace

std::u16string ScanFilesJobName(uint8_t mode) {
  static constexpr std::array<std::pair<uint8_t, std::u16string_view>, 7> kWords = {{
      {kScanModeScan, u"scan"},
      {kScanModeTest, u"rescan"},
      {kScanModeDelete, u"delete"},
      {kScanModeTemp, u"temp"},
      {kScanModeOpt, u"optimized"},
      {kScanModeCross, u"cross"},
      {kScanModePlaceHolder, u"placeholder"},
  }};
  // The words follow the order of the table, not of the bits: 0x0A gives "ScanFiles - scan,
  // delete". The CRC mode has no word and so does not show in the name.
  std::u16string name = u"ScanFiles - ";
  bool first = true;
  for (const auto& [bit, word] : kWords) {
    if ((mode & bit) == 0) continue;
    if (!first) name += u", ";
    name += word;
    first = false;
  }
  return name;
}

ScanFilesJob::ScanFilesJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  const QDomElement& element = arguments.element;
  if (host != nullptr) {
    query_timeout_ = host->Settings().query_timeout;
    if ((host->Settings().file_crc_behaviour & kFileCrcScan) != 0) mode_ |= kScanModeTestCrc;
  }
  static constexpr std::array<std::pair<const char*, uint8_t>, 6> kSwitches = {{
      {"test", kScanModeTest},
      {"delete", kScanModeDelete},
      {"cross", kScanModeCross},
      {"place-holder", kScanModePlaceHolder},
      {"temp", kScanModeTemp},
      {"opt", kScanModeOpt},
  }};
  for (const auto& [attribute, bit] : kSwitches) {
    if (IsTrue(element, attribute)) mode_ |= bit;
  }
  // An attribute that is present beats the CRC bit taken from the settings, and can clear it as
  // well as set it.
  if (element.hasAttribute(QStringLiteral("test-crc"))) {
    mode_ = IsTrue(element, "test-crc") ? (mode_ | kScanModeTestCrc) : (mode_ & ~kScanModeTestCrc);
  }
  // cross, place-holder and test-crc do not count here, so a job with just cross="true" also
  // scans, unless its scan attribute holds something other than true.
  const bool scan_by_default = (mode_ & (kScanModeTest | kScanModeDelete | kScanModeOpt | kScanModeTemp)) == 0;
  if (element.hasAttribute(QStringLiteral("scan")) ? IsTrue(element, "scan") : scan_by_default) {
    mode_ |= kScanModeScan;
  }
  if (IsTrue(element, "wait-for-lock")) flags_ |= kScanFlagWaitForLock;
  const std::array<std::pair<const char*, uint32_t*>, 3> numbers = {{
      {"temp-threshold", &temp_threshold_},
      {"opt-threshold", &opt_threshold_},
      {"query-timeout", &query_timeout_},
  }};
  for (const auto& [attribute, value] : numbers) {
    const QString key = QString::fromLatin1(attribute);
    if (element.hasAttribute(key) && !ParseScanSeconds(element.attribute(key), *value)) {
      SetState(kJobInvalid);
      return;
    }
  }
  if (id == 0) name = ScanFilesJobName(mode_);
  SaveConstructed(arguments);
}

bool ScanFilesJob::Execute() {
  ScanFilesRun run(*this);
  return run.Execute();
}

std::unique_ptr<Job> ScanFilesJob::Make(const JobArguments& arguments) {
  return std::make_unique<ScanFilesJob>(arguments);
}

}  // namespace vantorel
