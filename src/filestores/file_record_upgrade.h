#pragma once
// The start-up's record upgrade: a pass lists stored-file names from the
// database in blocks, finds each file beneath one of the loaded store roots,
// streams it to learn its size and CRC-64 (and, in the relocating passes,
// copies it to a new numbered name in the same store), and writes the
// results back while the workers go on with the next block.
//
// A block moves through three stages: fetched into the current arrays,
// worked on by the workers (or inline on the calling thread), then, once its
// new files are on disk, written from the previous arrays during the next
// work cycle or after the loop. The workers write only their own rows of
// the current arrays; the calling thread copies them to the previous arrays
// only after every done event was seen.
//
// An aborted pass leaves no copy without a record: the new files of rows not
// yet written are removed and their old files stay, so that a later start-up
// repeats the pass.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/thread/thread_start.h"
#include "platform/event.h"

namespace vantorel {

class NumberedFileStore;
class NumberedStoreManager;

// What a pass needs of the instance that runs it.
class StoreUpgradeHost {
 public:
  virtual ~StoreUpgradeHost() = default;
  // Makes sure the instance's own main and archive connection slots hold
  // open connections; false when one cannot be opened (reported to `log`).
  [[nodiscard]] virtual bool OpenInstanceDatabases(GeneralLog* log) = 0;
  // A new connection from the instance's main (archive) connection
  // settings into `slot`; false, reported to `log`, when it is not made.
  [[nodiscard]] virtual bool OpenMainConnection(std::unique_ptr<Database>& slot, GeneralLog* log) = 0;
  [[nodiscard]] virtual bool OpenArchiveConnection(std::unique_ptr<Database>& slot, GeneralLog* log) = 0;
  // The instance's stopping state, read once per block.
  virtual bool IsStopping() const = 0;
  // The setting helper_thread_count.
  virtual uint32_t HelperThreadCount() const = 0;
  // The setting same_db_server.
  virtual bool SameDatabaseServer() const = 0;
};

// The system calls of a pass that tests make fail on purpose.
class RecordUpgradeCalls {
 public:
  virtual ~RecordUpgradeCalls() = default;
  // pread(2) and pwrite(2): bytes moved, or -1 with errno.
  [[nodiscard]] virtual ssize_t Read(int fd, void* data, std::size_t size, off_t offset) const;
  [[nodiscard]] virtual ssize_t Write(int fd, const void* data, std::size_t size, off_t offset) const;
  // fdatasync(2) of a new file; syncfs(2) of the file system holding a
  // folder: 0 or -1 with errno.
  [[nodiscard]] virtual int SyncFile(int fd) const;
  [[nodiscard]] virtual int SyncFileSystem(int folder) const;
  // Starts a worker thread (an invalid handle when it does not start).
  virtual NSquemot::ThreadHandle StartWorker(std::size_t stack_size, NSquemot::ThreadRoutineEx routine,
                                             void* argument) const;
};

// The calls as the system makes them.
const RecordUpgradeCalls& SystemRecordUpgradeCalls();

// How a pass makes its new files durable before their rows are written: an
// fdatasync of every new file and an fsync of its folder by the worker that
// wrote it (the default), or one syncfs of each store's file system per
// block by the calling thread. A syncfs also waits for whatever else is
// pending on that file system, so its cost depends on other writers; the
// per-file flush costs only the pass's own files and measured no slower
// (see the benchmark).
enum class UpgradeSync : uint8_t { kFileSystemPerBlock, kEachFile };

// The pass's streaming buffer: one per worker, whatever the largest file.
inline constexpr std::size_t kUpgradeBufferBytes = std::size_t{1} << 20;
// Rows per worker in a block (and the block of the inline worker).
inline constexpr uint32_t kUpgradeRowsPerWorker = 20;
// Worker stacks: the streaming buffer is on the heap.
inline constexpr std::size_t kUpgradeWorkerStack = std::size_t{256} * 1024;

// One loaded store as a pass sees it: its root open for the pass.
struct UpgradeStore {
  std::shared_ptr<NumberedFileStore> store;
  int root_fd = -1;
};

// The result of one row.
struct UpgradeRowResult {
  int64_t size = 0;
  uint64_t crc = 0;
  int64_t store_id = 0;
  bool ok = false;
  // Relocating passes: the new name with the file prefix, without it, the
  // source's full path, and the store that holds both (its index in the
  // pass's store list; -1 when no store holds the file).
  std::u16string new_name;
  std::u16string new_stored_name;
  std::u16string source_path;
  int store_index = -1;
  // The source's path beneath its root and the new file's, for the delete
  // of the old file and the removal of a copy without a record.
  std::string source_relative;
  std::string new_relative;
  bool new_file_made = false;
};

// The shared state of one pass.
class UpgradeBatch {
 public:
  // `worker_count` 0 runs the single worker inline; `relocating` without a
  // start name.
  UpgradeBatch(NumberedStoreManager& manager, uint8_t worker_count, bool relocating, GeneralLog* log,
               std::u16string file_prefix, std::vector<UpgradeStore> stores, const RecordUpgradeCalls& calls,
               UpgradeSync sync);
  ~UpgradeBatch();
  UpgradeBatch(const UpgradeBatch&) = delete;
  UpgradeBatch& operator=(const UpgradeBatch&) = delete;

  // The connections and statement routines the rows are written through;
  // null where a pass does not write that statement.
  struct Statements {
    Database* add = nullptr;          // praddstfile
    Database* change_main = nullptr;  // prchngstfilee, main database
    Database* change_archive = nullptr;
    Database* drop = nullptr;  // prdelstfile
  };
  // Writes every row of the previous block; false at the first row that
  // fails (the rows before it stay written).
  [[nodiscard]] bool WriteResults(const Statements& statements);
  // Removes the new files of the previous block's rows that were not
  // written, and of the current block's rows.
  void RemoveUnrecordedCopies();
  // After the work cycle: makes this block's new files durable (false,
  // 1000137, and the abort flag when a sync fails), then moves the block to
  // the previous arrays.
  [[nodiscard]] bool SyncBlock();
  void MoveBlockToPrevious();

  // The fetch buffers of one block.
  char16_t* name_column() { return names_.data(); }
  SQLLEN* name_indicators() { return name_indicators_.data(); }
  SQLUSMALLINT* row_status() { return row_status_.data(); }
  static constexpr std::size_t kNameUnits = 261;
  uint32_t block_size() const { return block_size_; }
  void set_fetched(uint32_t rows) { fetched_ = rows; }
  uint32_t fetched() const { return fetched_; }
  uint32_t previous_rows() const { return previous_count_; }

  uint8_t worker_count() const { return worker_count_; }
  bool relocating() const { return relocating_; }
  GeneralLog* log() const { return log_; }
  std::atomic<bool>& abort_flag() { return abort_; }
  std::vector<NSquemot::EventPtr>& done_events() { return done_events_; }

  // The work of worker `index` on the current block.
  void WorkOnRows(uint8_t index, std::vector<unsigned char>& buffer);

 private:
  // One row: finds, streams and (relocating) copies the file.
  void WorkOnRow(uint32_t row, std::vector<unsigned char>& buffer);
  // Streams `source` (of `size` bytes) through `buffer` into the CRC-64
  // and, when `target` >= 0, into the new file; 1000013 or 1000137 on a
  // failure, which sets the abort flag.
  [[nodiscard]] bool StreamFile(int source, int64_t size, int target, UpgradeRowResult& result,
                                std::vector<unsigned char>& buffer, const std::string& listed);
  void RemoveNewFile(UpgradeRowResult& result);
  [[nodiscard]] bool WriteRow(const Statements& statements, uint32_t row);

  NumberedStoreManager& manager_;
  const uint8_t worker_count_;
  const bool relocating_;
  GeneralLog* log_;
  const std::u16string file_prefix_;
  std::vector<UpgradeStore> stores_;
  const RecordUpgradeCalls& calls_;
  const UpgradeSync sync_;
  const uint32_t block_size_;
  // The fetch buffers: column 1 of each row, its length, its row state.
  std::vector<char16_t> names_;
  std::vector<SQLLEN> name_indicators_;
  std::vector<SQLUSMALLINT> row_status_;
  uint32_t fetched_ = 0;
  std::vector<std::u16string> current_names_;
  std::vector<UpgradeRowResult> current_;
  // The previous block: what the calling thread writes.
  std::vector<std::u16string> previous_names_;
  std::vector<UpgradeRowResult> previous_;
  uint32_t previous_count_ = 0;
  // How many rows of the previous block were written.
  uint32_t written_ = 0;
  std::atomic<bool> abort_{false};
  std::vector<NSquemot::EventPtr> done_events_;

  friend class FileCopyWorker;
};

// One worker thread of a pass (index 0 inline when the worker count is 0).
class FileCopyWorker {
 public:
  FileCopyWorker(UpgradeBatch& batch, uint8_t index);
  ~FileCopyWorker();
  FileCopyWorker(const FileCopyWorker&) = delete;
  FileCopyWorker& operator=(const FileCopyWorker&) = delete;

  // The thread body: waits for go or stop, works on its rows of the block
  // and signals its done event; with a worker count of 0 one work cycle on
  // the calling thread.
  uint32_t Run();
  static uint32_t ThreadRoutine(void* worker);

  NSquemot::Event& go() { return *go_; }
  NSquemot::Event& stop() { return *stop_; }
  NSquemot::ThreadHandle& thread() { return thread_; }

 private:
  UpgradeBatch& batch_;
  const uint8_t index_;
  NSquemot::EventPtr go_;
  NSquemot::EventPtr stop_;
  std::vector<unsigned char> buffer_;
  NSquemot::ThreadHandle thread_;
};

}  // namespace vantorel
