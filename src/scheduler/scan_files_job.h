#pragma once
// The scan-files job: reconciles the stores of an instance with the
// database. It collects every file name the documents and the temporary
// file records refer to, walks the stores to see which files exist, and
// then, as its modes ask, points references of missing files at the
// placeholder name, checks every recorded file for presence, size and CRC,
// and deletes the files nothing refers to; it can also delete expired
// temporary files and the files the optimize-files job marked deleted.
//
// The progress of a scan is kept in the status row of tblscanfile (the row
// without a name), so that a later run goes on where an earlier one
// stopped: collected (0), analysed (1), placeholders set (2), cross check
// done (3), deleted (4).
#include <cstdint>
#include <memory>
#include <string>

#include "scheduler/model/job.h"

namespace vantorel {

// The mode byte.
inline constexpr uint8_t kScanModeTest = 0x01;
inline constexpr uint8_t kScanModeDelete = 0x02;
inline constexpr uint8_t kScanModeTemp = 0x04;
inline constexpr uint8_t kScanModeScan = 0x08;
inline constexpr uint8_t kScanModeOpt = 0x10;
inline constexpr uint8_t kScanModeTestCrc = 0x20;
inline constexpr uint8_t kScanModeCross = 0x40;
inline constexpr uint8_t kScanModePlaceHolder = 0x80;
// The flag byte.
inline constexpr uint8_t kScanFlagWaitForLock = 0x01;

inline constexpr uint32_t kScanDefaultTempThreshold = 7776000;  // 90 days
inline constexpr uint32_t kScanDefaultOptThreshold = 86400;     // one day

// The name of a new job with `mode`: "ScanFiles - " and the words of its
// modes joined by ", ".
std::u16string ScanFilesJobName(uint8_t mode);

class ScanFilesJob : public Job {
 public:
  // The common construction, then the attributes: the mode switches (on
  // only for "true" in any case; scan is on by default when none of test,
  // delete, opt and temp is), wait-for-lock, and temp-threshold,
  // opt-threshold and query-timeout, which must be unsigned decimals, else
  // the job is invalid. A new job (no id) gets its generated name and is
  // written to the job table.
  explicit ScanFilesJob(const JobArguments& arguments);

  // One pass; true when every step asked for succeeded.
  [[nodiscard]] bool Execute() override;

  uint8_t mode() const { return mode_; }
  bool Has(uint8_t bits) const { return (mode_ & bits) != 0; }
  bool wait_for_lock() const { return (flags_ & kScanFlagWaitForLock) != 0; }
  uint32_t temp_threshold() const { return temp_threshold_; }
  uint32_t opt_threshold() const { return opt_threshold_; }
  uint32_t query_timeout() const { return query_timeout_; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);

 private:
  uint8_t mode_ = 0;
  uint8_t flags_ = 0;
  uint32_t temp_threshold_ = kScanDefaultTempThreshold;
  uint32_t opt_threshold_ = kScanDefaultOptThreshold;
  uint32_t query_timeout_ = 0;
};

}  // namespace vantorel
