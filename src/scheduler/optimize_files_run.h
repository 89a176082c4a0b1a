#pragma once
// One run of the optimize-files job. The run owns what it takes (the hold
// on the start-up lock, the maintenance lock, its connections, the open
// files), each released exactly once when the run ends, whatever step it
// ends in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "scheduler/stored_file_reader.h"

namespace vantorel {

class Database;
class FileStoreJobHost;
class NumberedStoreManager;
class OptimizeFilesJob;
class ServerDatabase;

// One row of prgetstopt.
struct OptimizeRow {
  int64_t store_id = 0;
  std::u16string name;
  int64_t size = 0;
  int64_t crc = 0;
  bool optimized = false;
};

class OptimizeFilesRun {
 public:
  explicit OptimizeFilesRun(OptimizeFilesJob& job);
  ~OptimizeFilesRun();
  OptimizeFilesRun(const OptimizeFilesRun&) = delete;
  OptimizeFilesRun& operator=(const OptimizeFilesRun&) = delete;

  [[nodiscard]] bool Run();

 private:
  enum class Status : uint8_t { kRunning, kFinished, kStoppedByTime, kFailed };
  struct Candidate {
    OptimizeRow row;
    bool verified = false;
  };
  // What the run did with a candidate it checked.
  enum class CandidateCheck : uint8_t { kKept, kDropped, kFailed };

  // Steps 2 to 5: the connections, their time-outs and the maintenance lock.
  [[nodiscard]] bool Prepare();
  [[nodiscard]] bool RescanSizes();
  // The rows of prgetstopt, each handled as it arrives.
  void OptimizeRows();
  void HandleRow(const OptimizeRow& row);
  // A file that could not be opened or read: a missing one is recorded,
  // one that exists is reported. False when recording it failed.
  [[nodiscard]] bool HandleUnopened(const OptimizeRow& row, StoredFileState state);
  // Computes the candidate's CRC and re-records it when it changed.
  CandidateCheck VerifyCandidate(Candidate& candidate, const StoredFile& file, bool& dropped_unreadable);
  // The change of references of `duplicate` to `kept`.
  void ChangeReferences(const OptimizeRow& duplicate, const OptimizeRow& kept);
  // One execution of prchngstfile on `database`; 1 done, 0 no status, -1 error.
  int ExecuteChange(Database& database, const std::u16string& old_name, const std::u16string& new_name);
  [[nodiscard]] bool CallStatusRoutine(Database& database, std::u16string_view routine);
  // The connection for the store procedures, opened on first use.
  Database* StoreDatabase();
  [[nodiscard]] bool MarkOptimized(const OptimizeRow& row);
  [[nodiscard]] bool UpdateRecord(const OptimizeRow& row, int64_t size, int64_t crc);
  bool TimeIsUp() const;
  void Fail(const char* step);
  void Note(uint32_t id, const std::string& text);
  void Note(uint32_t id, const std::u16string& text);

  OptimizeFilesJob& job_;
  FileStoreJobHost* stores_host_ = nullptr;
  NumberedStoreManager* stores_ = nullptr;
  std::shared_lock<std::shared_mutex> startup_hold_;
  bool maintenance_held_ = false;
  std::unique_ptr<ServerDatabase> in_db_;
  std::unique_ptr<ServerDatabase> out_db_;
  std::unique_ptr<ServerDatabase> archive_db_;
  std::unique_ptr<ServerDatabase> store_db_;
  std::optional<StoredFileReader> reader_;
  std::vector<Candidate> candidates_;
  Status status_ = Status::kRunning;
  int64_t start_ = 0;
  uint64_t handled_ = 0;
  bool check_every_crc_ = false;
};

}  // namespace vantorel
