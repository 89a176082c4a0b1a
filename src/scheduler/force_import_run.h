#pragma once
// The state of one run of the forced import job, on the stack of the thread
// that executes it: its options, the instance's pause, the two connections
// of its own with one transaction on each, the history stamp of the run,
// the key maps of new rows, the documents it touched and the files it
// deletes once it has committed.
//
// Begin pauses the instance's main service and waits until the main loop
// acknowledges the pause, then opens the connections and their
// transactions; Commit commits main, then the archive, empties the caches,
// has the users reloaded when the users' table was written, continues the
// instance and deletes the listed files. Destroyed without a commit, the
// run rolls both transactions back, deletes the listed working files when
// the keep-temp option asks for it and continues the instance, on every
// path on which it paused it. A test run neither pauses nor connects.
//
// Files are named beneath the job's folder, whose descriptor the job opens
// and keeps open for as long as the run lives; nothing is reached through a
// path text.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "documents/history/history_stamp.h"

namespace NSquemot {
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class Database;
class DocumentType;
class ForceImportJobHost;
class Job;
class NodeDefinition;
class ServerDatabase;
class TransactionScope;
class TypedFieldValue;

// What a run is made with.
struct ForceImportRunSetup {
  bool test = false;
  bool keep_temp = false;
  // The job's user, bound into `caller`.
  int64_t user_key = 0;
  // The job's author when the job runs as another user.
  std::optional<int64_t> impersonator;
  // The job's request context; the stamp names its user. Outlives the run.
  const NSquemot::RequestContext* caller = nullptr;
};

class ForceImportRun {
 public:
  // The stamp is made here: the caller, the job's name as label, its id as
  // the history key, and the clock read once.
  ForceImportRun(Job& job, ForceImportJobHost& host, const ForceImportRunSetup& setup);
  ~ForceImportRun();
  ForceImportRun(const ForceImportRun&) = delete;
  ForceImportRun& operator=(const ForceImportRun&) = delete;

  // The job's folder: a descriptor opened beneath force_import_dir (the
  // job keeps it open for the life of the run; -1 until set), and its path
  // text for messages, ending with a separator.
  void SetFolder(int folder, std::u16string folder_path);
  int folder() const { return folder_; }
  const std::u16string& folder_path() const { return folder_path_; }

  // Pauses the instance (not in test mode), opens the connections and
  // begins a transaction on each; false, with whatever was made released,
  // when anything failed.
  [[nodiscard]] bool Begin();
  // Commits main, then the archive (not in test mode), then the effects of
  // a commit; false when a commit failed.
  [[nodiscard]] bool Commit();

  // Adds `name` (a file of the folder) to the files deleted at commit.
  void AddFile(std::u16string_view name);
  const std::vector<std::u16string>& files() const { return files_; }

  // The key a new row gets in test mode: 1, 2, 3, ...
  int64_t NextTestKey() { return ++test_key_counter_; }
  // Records that the new row of `table` with file-local key `old_key` got
  // `new_key`.
  void MapKey(const NodeDefinition& table, int64_t old_key, int64_t new_key);
  // The new key of the row of `table` whose file-local key is `cell`; false
  // when `cell` is not a number or no new row of that key was seen.
  [[nodiscard]] bool LookupKey(int64_t& new_key, const NodeDefinition& table, std::u16string_view cell) const;
  // Sets `value` to the new key `cell` translates to in `table`, or null
  // for an empty cell; false as LookupKey, with `value` unchanged.
  [[nodiscard]] bool SetTranslatedKey(TypedFieldValue& value, const NodeDefinition& table,
                                      std::u16string_view cell) const;

  // Enters an existing document changed by the run.
  void Touch(const DocumentType& type, int64_t key);
  // The touched documents by type, types in the order first touched.
  const std::vector<std::pair<const DocumentType*, std::set<int64_t>>>& touched() const { return touched_; }

  // A table file of the users' table was processed.
  void set_users_touched() { users_touched_ = true; }
  bool users_touched() const { return users_touched_; }

  Job& job() { return job_; }
  bool test() const { return test_; }
  bool keep_temp() const { return keep_temp_; }
  bool started() const { return started_; }
  bool begun() const { return begun_; }
  HistoryStamp& stamp() { return stamp_; }
  int64_t user_key() const { return user_key_; }
  // The impersonating user's key, or null.
  const int64_t* impersonator() const { return impersonator_ ? &*impersonator_ : nullptr; }
  // The connections; null in test mode and before Begin.
  Database* main();
  Database* archive();

 private:
  // Sets the pause request and waits for the main loop to acknowledge it.
  void PauseInstance();
  void ContinueInstance();
  // Deletes `name` beneath the folder; a file already gone counts as
  // deleted.
  bool DeleteFile(const std::u16string& name) const;
  // Rolls back what is still open and closes the connections.
  void Release();

  Job& job_;
  ForceImportJobHost& host_;
  const bool test_;
  const bool keep_temp_;
  bool begun_ = false;
  bool started_ = false;
  // The instance's pause was requested by this run and not yet lifted.
  bool paused_ = false;
  std::vector<std::u16string> files_;
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<ServerDatabase> archive_;
  std::unique_ptr<TransactionScope> main_scope_;
  std::unique_ptr<TransactionScope> archive_scope_;
  int64_t test_key_counter_ = 0;
  HistoryStamp stamp_;
  int64_t user_key_ = 0;
  std::optional<int64_t> impersonator_;
  int folder_ = -1;
  std::u16string folder_path_;
  bool users_touched_ = false;
  std::unordered_map<const NodeDefinition*, std::unordered_map<int64_t, int64_t>> key_map_;
  std::vector<std::pair<const DocumentType*, std::set<int64_t>>> touched_;
};

}  // namespace vantorel
