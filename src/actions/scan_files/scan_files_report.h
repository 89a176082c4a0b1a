#pragma once
// The report of the last file-store scan (get-scan-files): the scan's kind,
// how many files the scan found in each state and, on request, which
// files. The scan-files job records its findings in the archive database's
// scan table; the report reads them through prfindscan, prscanresult and
// prselvscan.
#include <cstdint>
#include <memory>

#include "actions/action_registry.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class Database;
class ServerDatabase;

// Bytes reserved in the reply per file a list is expected to hold.
inline constexpr std::size_t kScanFileRowRoom = 570;

// Messages of the report (with the routine's non-zero answer).
inline constexpr uint32_t kMsgScanStatesFailed = 2043354;
inline constexpr uint32_t kMsgScanFilesFailed = 2043357;

// Writes the get-scan-files element of the last scan on `archive`, with the
// file lists of every listed state when `verbose`. False on failure, with
// everything it wrote removed from `reply` again; what failed is in `log`.
[[nodiscard]] bool WriteScanFileReport(NSquemot::GeneralLog& log, Database& archive, NSquemot::Buffer& reply,
                                       bool verbose);

// Writes one `file` element per file of `state` into one block of the reply
// reserved for `expected` files. True when the routine answered 0; the rows
// written before a failure stay for the caller to remove.
[[nodiscard]] bool ScanFileList(NSquemot::GeneralLog& log, Database& archive, int64_t state, NSquemot::Buffer& reply,
                                int64_t expected);

// What get-scan-files asks of its instance.
class ScanFilesHost {
 public:
  ScanFilesHost() = default;
  ScanFilesHost(const ScanFilesHost&) = delete;
  ScanFilesHost& operator=(const ScanFilesHost&) = delete;

  // Whether a scan-files job of the instance's scheduler is executing now.
  virtual bool IsScanFilesRunning() = 0;
  // The report on the request's archive connection, opened into `archive`
  // when the request has none; false as WriteScanFileReport.
  [[nodiscard]] virtual bool WriteScanFiles(NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* archive,
                                            NSquemot::Buffer& reply, bool verbose) = 0;

 protected:
  ~ScanFilesHost() = default;
};

// Registers get-scan-files on `host`, which outlives the registry's use;
// false when the name had a handler already.
[[nodiscard]] bool RegisterScanFilesAction(ActionRegistry& registry, ScanFilesHost& host);

}  // namespace vantorel
