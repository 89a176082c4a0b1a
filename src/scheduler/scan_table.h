#pragma once
// The statements of the scan-files job on tblscanfile, each one call of its
// routine on the archive connection it is given. A routine that answers a
// status other than 0 is reported with the job's message for it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filestores/stored_file_names.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
struct RoutineArgument;

// Messages of the scan table's routines.
inline constexpr uint32_t kMsgScanFindFailed = 2043454;
inline constexpr uint32_t kMsgScanChangeFailed = 2043455;
inline constexpr uint32_t kMsgScanAddFailed = 2043456;

// Row types of tblscanfile.
inline constexpr int64_t kScanReferenced = 0;    // status row: names collected
inline constexpr int64_t kScanFound = 1;         // status row: analysed
inline constexpr int64_t kScanUnreferenced = 2;  // status row: placeholders set
inline constexpr int64_t kScanDeleted = 3;       // status row: cross check done
inline constexpr int64_t kScanExpired = 4;       // status row: deleted
inline constexpr int64_t kScanExpiredDeleted = 5;
inline constexpr int64_t kScanFoundAgain = 6;
inline constexpr int64_t kScanPlaceholder = 7;
// Room for a scan name (260, the terminator, one more so that the server
// sees, and refuses, a longer one).
inline constexpr std::size_t kScanNameRoom = kFileNameLimit + 2;
// What FindScan answers besides a type.
inline constexpr int64_t kScanNone = -1;
inline constexpr int64_t kScanLookupFailed = -2;

class ScanTable {
 public:
  ScanTable(Database& database, NSquemot::GeneralLog* log) : database_(database), log_(log) {}

  // prfindscan (or prfindscanne with `by_stem`): the type of the first row
  // of `name` (none: the status row), kScanNone when there is none,
  // kScanLookupFailed when the call failed. `id` takes the row's id.
  int64_t FindScan(std::optional<std::u16string_view> name, bool by_stem = false, int64_t* id = nullptr);
  // praddscan.
  [[nodiscard]] bool AddScanRow(std::u16string_view name, int64_t type);
  // prchscan: the type of the row `id`.
  [[nodiscard]] bool SetScanStatus(int64_t id, int64_t type);
  // prchnscan: the type of the rows of `name`.
  [[nodiscard]] bool SetScanType(std::u16string_view name, int64_t type);
  // prlastscan: the highest name, empty when the table has none.
  [[nodiscard]] bool GetLastScanName(std::u16string& name);
  // prfilescan: the table emptied and refilled below `bound`; the routine's
  // status in `status`. False when the call failed.
  [[nodiscard]] bool FillScan(std::u16string_view bound, int32_t& status);

  Database& database() { return database_; }
  // The reports of a non-zero status of praddscan and of prchscan or
  // prchnscan.
  void ReportAddStatus(std::u16string_view name, int32_t status);
  void ReportChangeStatus(int32_t status);

 private:
  // A routine of a status and no rows; false when the call failed, the
  // status in `status`.
  [[nodiscard]] bool CallStatus(std::u16string_view routine, const std::vector<RoutineArgument>& arguments,
                                int32_t& status);
  void Note(uint32_t id, const std::string& text);

  Database& database_;
  NSquemot::GeneralLog* log_;
};

// "name(value)" as the scan messages show a name with a status.
std::string ScanNameWithValue(std::u16string_view name, int64_t value);

}  // namespace vantorel
