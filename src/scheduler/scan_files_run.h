#pragma once
// One run of the scan-files job. The run owns what it takes (the hold on
// the start-up lock, the maintenance lock, the mark that a scan executes,
// its connections), each released exactly once when the run ends, whatever
// step it ends in.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "scheduler/stored_file_reader.h"

namespace vantorel {

class Database;
class FileStoreJobHost;
class NumberedFileStore;
class NumberedStoreManager;
class ScanFilesJob;
class ScanTable;
class ScanLookup;
class ScanWalkWrites;
class ServerDatabase;

// Messages of a run.
inline constexpr uint32_t kMsgScanStart = 2043400;
inline constexpr uint32_t kMsgScanFinished = 2043401;
inline constexpr uint32_t kMsgScanAnalysisStart = 2043402;
inline constexpr uint32_t kMsgScanAnalysisDone = 2043403;
inline constexpr uint32_t kMsgScanDeletionStart = 2043404;
inline constexpr uint32_t kMsgScanDeletionDone = 2043405;
inline constexpr uint32_t kMsgScanDeletionSkipped = 2043406;
inline constexpr uint32_t kMsgScanOptimizedStart = 2043407;
inline constexpr uint32_t kMsgScanOptimizedDone = 2043408;
inline constexpr uint32_t kMsgScanTempStart = 2043409;
inline constexpr uint32_t kMsgScanTempDone = 2043410;
inline constexpr uint32_t kMsgScanCrossStart = 2043411;
inline constexpr uint32_t kMsgScanCrossDone = 2043412;
inline constexpr uint32_t kMsgScanPlaceholderStart = 2043413;
inline constexpr uint32_t kMsgScanPlaceholderDone = 2043414;
inline constexpr uint32_t kMsgScanPlaceholderSkipped = 2043415;
inline constexpr uint32_t kMsgScanCrossSkipped = 2043416;
inline constexpr uint32_t kMsgScanNoContext = 2043450;
inline constexpr uint32_t kMsgScanStepFailed = 2043451;
inline constexpr uint32_t kMsgScanFillFailed = 2043453;
inline constexpr uint32_t kMsgScanSelectFailed = 2043457;
inline constexpr uint32_t kMsgScanNoRight = 2043458;
inline constexpr uint32_t kMsgScanNoRepeatRight = 2043459;
inline constexpr uint32_t kMsgScanRemoverFailed = 2043460;
inline constexpr uint32_t kMsgScanNotDeleted = 2043461;
inline constexpr uint32_t kMsgScanPlaceholderSelectFailed = 2043462;
inline constexpr uint32_t kMsgScanStoreNotLoaded = 2043463;
inline constexpr uint32_t kMsgScanUnreadable = 2043464;
inline constexpr uint32_t kMsgScanUpdateFailed = 2043465;
inline constexpr uint32_t kMsgScanInNoStore = 2043466;
inline constexpr uint32_t kMsgScanMoveFailed = 2043467;
inline constexpr uint32_t kMsgScanLastNameFailed = 2043468;
inline constexpr uint32_t kMsgScanLockHeld = 2043469;
inline constexpr uint32_t kMsgScanNotFound = 2043470;
inline constexpr uint32_t kMsgScanPreventFailed = 2043471;
inline constexpr uint32_t kMsgScanTimedOut = 2043472;

// The rows of an expired-file listing fetched at once, and the room the
// collected rows start with.
inline constexpr uint32_t kScanListingBlock = 10000;
inline constexpr std::size_t kScanCollectedStart = 40000;
// How often the placeholder statements of one name are tried at most, and
// the pause before the first repetition (doubled each time, up to the cap).
inline constexpr int kScanPlaceholderAttempts = 10;
inline constexpr int64_t kScanFirstPauseMs = 10;
inline constexpr int64_t kScanPauseCapMs = 1000;
// A system temporary file record expires after this many seconds.
inline constexpr int64_t kScanSystemRecordAge = 600;

// The stored name of a scan name: what follows `prefix`, when it has the
// numbered layout; none otherwise (such a name never becomes a path).
std::optional<std::u16string_view> NumberedNameAfterPrefix(std::u16string_view name, std::u16string_view prefix);
// Removes the stored file `name` (numbered) of `store` through the store
// root's folder descriptor, never following a link: 0, or the error number
// (ENOENT when there is no such file).
int RemoveStoredFile(const NumberedFileStore& store, std::u16string_view name);

class ScanFilesRun {
 public:
  explicit ScanFilesRun(ScanFilesJob& job);
  ~ScanFilesRun();
  ScanFilesRun(const ScanFilesRun&) = delete;
  ScanFilesRun& operator=(const ScanFilesRun&) = delete;

  [[nodiscard]] bool Execute();

 private:
  // The steps; each answers true on success and logs what failed.
  [[nodiscard]] bool DeleteExpiredFiles(std::u16string_view listing, std::u16string_view remover, uint32_t threshold,
                                        uint64_t& count);
  [[nodiscard]] bool CollectFilesInDatabase(ScanTable& archive, const std::u16string& bound);
  // Walks the folder `folder` (read-only descriptor, owned by the call)
  // whose scan name is `name` (the file prefix and the path below the
  // store root, ending in "/" below the root).
  [[nodiscard]] bool ScanStoreDirectory(ScanLookup& lookup, ScanWalkWrites& writes, int folder, std::u16string& name,
                                        const std::u16string& bound);
  [[nodiscard]] bool ScanStoreFile(ScanLookup& lookup, ScanWalkWrites& writes, const std::u16string& name);
  [[nodiscard]] bool ReplaceMissingWithPlaceholder(ScanTable& archive);
  // The placeholder statements of one name; false with `timed_out` when a
  // statement ran out of time.
  [[nodiscard]] bool PlaceholderStatements(Database& main, Database& archive, const std::u16string& name,
                                           std::u16string_view stored, bool& timed_out);
  [[nodiscard]] bool CrossCheck(ScanTable& archive);
  [[nodiscard]] bool CrossCheckRow(ScanTable& archive, const std::u16string& name, int64_t store_id, int64_t size,
                                   int64_t crc, bool prevent_zero);
  // Checks the stored file `name` in the store `store_id` against its
  // recorded size and CRC, recording the true ones when they differ.
  [[nodiscard]] bool CheckStoredFile(int64_t store_id, const std::u16string& name, int64_t size, int64_t crc,
                                     bool& found);
  [[nodiscard]] bool DeleteScannedFiles(ScanTable& archive, int64_t type);
  // The second main connection, opened on first use.
  Database* StoreDatabase();
  // The steps of Execute after the maintenance lock.
  [[nodiscard]] bool RunSteps(ScanTable& archive);
  [[nodiscard]] bool SetStatus(ScanTable& archive, int64_t status, const char* step);
  void Fail(const std::string& step);
  void Note(uint32_t id, const std::string& text);
  void Note(uint32_t id, const std::u16string& text);

  ScanFilesJob& job_;
  FileStoreJobHost* stores_host_ = nullptr;
  NumberedStoreManager* stores_ = nullptr;
  std::shared_lock<std::shared_mutex> startup_hold_;
  bool maintenance_held_ = false;
  bool marked_running_ = false;
  std::unique_ptr<ServerDatabase> archive_db_;
  std::unique_ptr<ServerDatabase> store_db_;
  std::optional<StoredFileReader> reader_;
  std::u16string prefix_;
  int64_t status_ = -1;
  int64_t status_id_ = 0;
};

}  // namespace vantorel
