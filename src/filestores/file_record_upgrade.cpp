#include "filestores/file_record_upgrade.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "database/statements/transaction_scope.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "foundation/thread/thread_registry.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgUpgradeNotInStore = 1000012;
constexpr uint32_t kMsgUpgradeReadFailed = 1000013;
constexpr uint32_t kMsgUpgradeProgress = 1000130;
constexpr uint32_t kMsgUpgradeNotCreated = 1000136;
constexpr uint32_t kMsgUpgradeNotWritten = 1000137;
constexpr uint32_t kMsgUpgradeNameTooShort = 1000138;
// Blocks between two progress lines.
constexpr uint64_t kUpgradeProgressBlocks = 100;
// The cursor of a PostgreSQL listing.
constexpr char16_t kUpgradeCursor[] = u"vantorel_upgrade_listing";

void NoteUpgrade(GeneralLog* log, uint32_t id, const std::string& text) {
  if (log != nullptr) (void)log->LogText(id, text.c_str());
}

// A name as a statement parameter: a text of 261 characters.
struct UpgradeNameValue {
  RoutineTextBuffer text{UpgradeBatch::kNameUnits};
};

// Runs a status routine of the file-store family; true when it answered 0.
bool CallUpgradeStatusRoutine(Database& database, GeneralLog* log, std::u16string_view name,
                              const std::vector<RoutineArgument>& arguments) {
  const RoutineDescriptor* routine = FileStoreRoutine(name);
  if (routine == nullptr) return false;
  int32_t status = 0;
  bool done = false;
  {
    RoutineCall call(database, log, *routine);
    if (!call.Start(&status, arguments)) {
      (void)AbandonRoutineCall(call, database, log);
    } else {
      while (call.NextSet()) {
      }
      done = call.Finish();
      ReleaseStatement(database, log);
    }
  }
  // A connection the call found dead says so (1000088).
  if (!done) (void)database.CheckUsable(log);
  return done && status == 0;
}

// The extension a relocated file keeps: the part after the last "." when it
// holds no separator.
std::u16string_view RelocatedExtension(std::u16string_view listed) {
  const std::size_t dot = listed.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  const std::u16string_view extension = listed.substr(dot + 1);
  if (extension.find_first_of(u"/\\") != std::u16string_view::npos) return {};
  return extension;
}

// Removes `relative` beneath the folder `root`: the folder of its last
// component is opened beneath the root and the name unlinked there.
void UnlinkBeneathRoot(int root, const std::string& relative) {
  std::string leaf;
  const int parent = NSquemot::OpenParentBeneath(root, relative, leaf);
  if (parent < 0) return;
  (void)::unlinkat(parent, leaf.c_str(), 0);  // the pass goes on whatever it answers
  ::close(parent);
}

// Creates the new file `relative` beneath `root`, failing when the name
// exists. The name hand-out makes the counter folders in the store it
// names when the counters roll over; a store other than the default one
// may not have the current folders yet, so they are made here.
int NewFileBeneath(int root, const std::string& relative) {
  int fd = NSquemot::OpenBeneath(root, relative, NSquemot::BeneathOpen::kCreateExclusive, 0640);
  if (fd >= 0 || errno != ENOENT) return fd;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    const int made = NSquemot::MakeFolderBeneath(root, relative.substr(0, slash), 0750);
    if (made != 0 && made != EEXIST) return -1;
  }
  fd = NSquemot::OpenBeneath(root, relative, NSquemot::BeneathOpen::kCreateExclusive, 0640);
  return fd;
}

// Flushes the folder of `relative` beneath `root`, so that a new file's
// name is on disk (the per-file sync).
int SyncParentBeneath(int root, const std::string& relative) {
  std::string leaf;
  const int parent = NSquemot::OpenParentBeneath(root, relative, leaf);
  if (parent < 0) return -1;
  // O_PATH descriptors cannot be flushed: the folder is opened for reading.
  const int folder = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(parent);
  if (folder < 0) return -1;
  const int synced = ::fsync(folder);
  ::close(folder);
  return synced;
}

// The listing of a pass read a block at a time. On PostgreSQL a cursor in a
// read-only transaction on the listing's connection, since the driver would
// otherwise hold the whole result at execute; on SQL Server the routine's
// result set fetched with the row array at the block size.
class UpgradeListing {
 public:
  UpgradeListing(Database& database, GeneralLog* log, UpgradeBatch& batch)
      : database_(database), log_(log), batch_(batch) {}
  ~UpgradeListing() { Close(); }
  UpgradeListing(const UpgradeListing&) = delete;
  UpgradeListing& operator=(const UpgradeListing&) = delete;

  // Executes the listing routine `name` (with `start` as its text argument
  // when given).
  [[nodiscard]] bool Open(std::u16string_view name, const std::optional<std::u16string>& start) {
    const RoutineDescriptor* routine = FileStoreRoutine(name);
    if (routine == nullptr) return false;
    if (database_.IsNotSqlServer()) return OpenCursor(name, start);
    if (start) start_.text.Set(*start);
    call_.emplace(database_, log_, *routine);
    std::vector<RoutineArgument> arguments;
    if (start) arguments.push_back(start_.text.Argument());
    if (!call_->Start(nullptr, arguments) || !call_->NextSet() || !database_.SetRowCount(log_, batch_.block_size()) ||
        !BindNames()) {
      (void)AbandonRoutineCall(*call_, database_, log_);
      call_.reset();
      return false;
    }
    open_ = true;
    return true;
  }

  // The next block into the batch's fetch buffers; false on a failure.
  [[nodiscard]] bool Next() {
    batch_.set_fetched(0);
    if (!open_) return false;
    if (database_.IsNotSqlServer()) {
      const std::u16string fetch = u"FETCH FORWARD " + NSquemot::ToUtf16(std::to_string(batch_.block_size())) +
                                   u" FROM " + std::u16string(kUpgradeCursor);
      if (!database_.ExecDirect(log_, fetch.c_str())) return false;
      if (!database_.SetRowCount(log_, batch_.block_size()) || !BindNames()) return false;
    }
    SQLULEN fetched = 0;
    // SQL_NO_DATA (the listing is done) answers false without rows.
    if (!database_.EFetch(log_, 0, &fetched, batch_.row_status())) fetched = 0;
    batch_.set_fetched(static_cast<uint32_t>(std::min<SQLULEN>(fetched, batch_.block_size())));
    if (database_.IsNotSqlServer()) {
      if (!database_.UnbindCols(log_) || !database_.SetRowCount(log_, 1) || !database_.ResetStatement(log_, false)) {
        return false;
      }
    }
    return true;
  }

  // Ends the listing: its row array back to 1, unbound, reset, the cursor
  // and its transaction closed. False when a step failed (the statement is
  // then reset).
  bool Close() {
    if (!open_) return true;
    open_ = false;
    bool closed = true;
    if (call_) {
      closed = database_.SetRowCount(log_, 1) && database_.UnbindCols(log_);
      closed = call_->Finish() && closed;
      call_.reset();
      if (!closed) (void)database_.ResetStatement(log_, true);
      ReleaseStatement(database_, log_);
      return closed;
    }
    (void)database_.ResetStatement(log_, false);
    closed = database_.ExecDirect(log_, (u"CLOSE " + std::u16string(kUpgradeCursor)).c_str());
    (void)database_.ResetStatement(log_, !closed);
    // Read only: nothing to commit.
    if (scope_) closed = scope_->Rollback() && closed;
    scope_.reset();
    return closed;
  }

 private:
  [[nodiscard]] bool OpenCursor(std::u16string_view name, const std::optional<std::u16string>& start) {
    std::u16string select = u"SELECT * FROM " + std::u16string(name) + u"(";
    if (start) {
      // The start name comes from the database: written as a literal with
      // its quotes doubled; a NUL cannot be written and is refused.
      if (start->find(u'\0') != std::u16string::npos) return false;
      select += u"'";
      for (const char16_t unit : *start) {
        select += unit;
        if (unit == u'\'') select += u'\'';
      }
      select += u"'";
    }
    select += u")";
    scope_.emplace(database_, log_, true);
    if (!scope_->active() || !database_.ExecDirect(log_, u"SET TRANSACTION READ ONLY") ||
        !database_.ResetStatement(log_, false) ||
        !database_.ExecDirect(
            log_, (u"DECLARE " + std::u16string(kUpgradeCursor) + u" NO SCROLL CURSOR FOR " + select).c_str()) ||
        !database_.ResetStatement(log_, false)) {
      (void)database_.ResetStatement(log_, true);
      scope_.reset();  // rolls back
      return false;
    }
    open_ = true;
    return true;
  }

  [[nodiscard]] bool BindNames() {
    return database_.BindCol(log_, 1, SQL_C_WCHAR, batch_.name_column(),
                             static_cast<int32_t>(UpgradeBatch::kNameUnits * sizeof(char16_t)),
                             batch_.name_indicators());
  }

  Database& database_;
  GeneralLog* log_;
  UpgradeBatch& batch_;
  UpgradeNameValue start_;
  std::optional<RoutineCall> call_;
  std::optional<TransactionScope> scope_;
  bool open_ = false;
};

// The open store roots of a pass, closed with it.
class UpgradeStoreRoots {
 public:
  explicit UpgradeStoreRoots(std::vector<std::shared_ptr<NumberedFileStore>> stores) {
    for (std::shared_ptr<NumberedFileStore>& store : stores) {
      const std::string root = NSquemot::ToUtf8(store->root());
      // Read access, not O_PATH: the per-block flush needs a real descriptor.
      const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      list_.push_back({std::move(store), fd});
    }
  }
  ~UpgradeStoreRoots() {
    for (const UpgradeStore& store : list_) {
      if (store.root_fd >= 0) ::close(store.root_fd);
    }
  }
  UpgradeStoreRoots(const UpgradeStoreRoots&) = delete;
  UpgradeStoreRoots& operator=(const UpgradeStoreRoots&) = delete;
  const std::vector<UpgradeStore>& list() const { return list_; }

 private:
  std::vector<UpgradeStore> list_;
};

}  // namespace

ssize_t RecordUpgradeCalls::Read(int fd, void* data, std::size_t size, off_t offset) const {
  return ::pread(fd, data, size, offset);
}

ssize_t RecordUpgradeCalls::Write(int fd, const void* data, std::size_t size, off_t offset) const {
  return ::pwrite(fd, data, size, offset);
}

int RecordUpgradeCalls::SyncFile(int fd) const { return ::fdatasync(fd); }

int RecordUpgradeCalls::SyncFileSystem(int folder) const { return ::syncfs(folder); }

NSquemot::ThreadHandle RecordUpgradeCalls::StartWorker(std::size_t stack_size, NSquemot::ThreadRoutineEx routine,
                                                       void* argument) const {
  return NSquemot::StartThreadEx(stack_size, routine, argument);
}

const RecordUpgradeCalls& SystemRecordUpgradeCalls() {
  static const RecordUpgradeCalls calls;
  return calls;
}

UpgradeBatch::UpgradeBatch(NumberedStoreManager& manager, uint8_t worker_count, bool relocating, GeneralLog* log,
                           std::u16string file_prefix, std::vector<UpgradeStore> stores,
                           const RecordUpgradeCalls& calls, UpgradeSync sync)
    : manager_(manager),
      worker_count_(worker_count),
      relocating_(relocating),
      log_(log),
      file_prefix_(std::move(file_prefix)),
      stores_(std::move(stores)),
      calls_(calls),
      sync_(sync),
      block_size_(worker_count == 0 ? kUpgradeRowsPerWorker : uint32_t{worker_count} * kUpgradeRowsPerWorker),
      names_(std::size_t{block_size_} * kNameUnits, u'\0'),
      name_indicators_(block_size_, 0),
      row_status_(block_size_, 0),
      current_names_(block_size_),
      current_(block_size_),
      previous_names_(block_size_),
      previous_(block_size_) {}

UpgradeBatch::~UpgradeBatch() = default;

void UpgradeBatch::WorkOnRows(uint8_t index, std::vector<unsigned char>& buffer) {
  const uint32_t step = worker_count_ == 0 ? 1 : worker_count_;
  for (uint32_t row = index; row < fetched_; row += step) {
    if (abort_.load()) return;
    WorkOnRow(row, buffer);
  }
}

void UpgradeBatch::WorkOnRow(uint32_t row, std::vector<unsigned char>& buffer) {
  UpgradeRowResult& result = current_[row];
  result = UpgradeRowResult{};
  // The listed name out of the fetch buffers.
  const SQLLEN indicator = name_indicators_[row];
  const char16_t* units = names_.data() + std::size_t{row} * kNameUnits;
  const bool cut = indicator != SQL_NULL_DATA && indicator >= static_cast<SQLLEN>(kNameUnits * sizeof(char16_t));
  std::u16string& listed = current_names_[row];
  listed.assign(units, indicator == SQL_NULL_DATA ? 0 : std::char_traits<char16_t>::length(units));
  const std::string listed_utf8 = NSquemot::ToUtf8(listed);
  if (listed.size() < file_prefix_.size()) {
    NoteUpgrade(log_, kMsgUpgradeNameTooShort, listed_utf8);
    return;
  }
  const std::u16string_view stored = std::u16string_view(listed).substr(file_prefix_.size());
  const std::string relative = NSquemot::ToUtf8(stored);
  int source = -1;
  struct stat status {};
  // A name the buffer cut is never looked for: it would name another file.
  for (std::size_t i = 0; i < stores_.size() && !cut; ++i) {
    const UpgradeStore& store = stores_[i];
    result.source_path = store.store->FullPathOf(stored);
    if (store.root_fd < 0) continue;
    // An absolute name, a climb above the root or a link leading out of it
    // is refused here: the file is never read, copied or deleted.
    const int fd = NSquemot::OpenBeneath(store.root_fd, relative, NSquemot::BeneathOpen::kRead);
    if (fd < 0) continue;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      continue;
    }
    source = fd;
    result.store_index = static_cast<int>(i);
    break;
  }
  if (source < 0) {
    if (!relocating_) result.source_path.clear();
    NoteUpgrade(log_, kMsgUpgradeNotInStore, listed_utf8);
    return;
  }
  const UpgradeStore& store = stores_[static_cast<std::size_t>(result.store_index)];
  result.store_id = store.store->Id();
  result.size = static_cast<int64_t>(status.st_size);
  result.source_relative = relative;
  int target = -1;
  if (relocating_) {
    NewStoredFile named;
    if (manager_.NewFilePath(RelocatedExtension(listed), result.store_id, true, named)) {
      result.new_name = std::move(named.file_name);
      result.new_stored_name = std::move(named.stored_name);
      result.new_relative = NSquemot::ToUtf8(result.new_stored_name);
      target = NewFileBeneath(store.root_fd, result.new_relative);
    }
    if (target < 0) {
      // Never removed later: a file that was there is not this pass's.
      abort_.store(true);
      NoteUpgrade(log_, kMsgUpgradeNotCreated, NSquemot::ToUtf8(result.source_path));
      ::close(source);
      return;
    }
    result.new_file_made = true;
  }
  bool streamed = StreamFile(source, result.size, target, result, buffer, listed_utf8);
  if (streamed && target >= 0 && sync_ == UpgradeSync::kEachFile &&
      (calls_.SyncFile(target) != 0 || SyncParentBeneath(store.root_fd, result.new_relative) != 0)) {
    abort_.store(true);
    NoteUpgrade(log_, kMsgUpgradeNotWritten, NSquemot::ToUtf8(result.source_path));
    streamed = false;
  }
  if (target >= 0) ::close(target);
  ::close(source);
  if (!streamed) {
    RemoveNewFile(result);
    return;
  }
  result.ok = true;
}

bool UpgradeBatch::StreamFile(int source, int64_t size, int target, UpgradeRowResult& result,
                              std::vector<unsigned char>& buffer, const std::string& listed) {
  uint64_t state = NSquemot::kCrc64Start;
  int64_t offset = 0;
  while (offset < size) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - offset));
    const ssize_t got = calls_.Read(source, buffer.data(), want, static_cast<off_t>(offset));
    if (got <= 0) {
      // A failed read, or a file that shrank under the pass.
      abort_.store(true);
      NoteUpgrade(log_, kMsgUpgradeReadFailed, listed);
      return false;
    }
    (void)NSquemot::Crc64(state, buffer.data(), got);
    if (target >= 0 &&
        calls_.Write(target, buffer.data(), static_cast<std::size_t>(got), static_cast<off_t>(offset)) != got) {
      abort_.store(true);
      NoteUpgrade(log_, kMsgUpgradeNotWritten, NSquemot::ToUtf8(result.source_path));
      return false;
    }
    offset += got;
  }
  result.crc = ~state;
  return true;
}

void UpgradeBatch::RemoveNewFile(UpgradeRowResult& result) {
  if (!result.new_file_made || result.store_index < 0) return;
  UnlinkBeneathRoot(stores_[static_cast<std::size_t>(result.store_index)].root_fd, result.new_relative);
  result.new_file_made = false;
}

bool UpgradeBatch::SyncBlock() {
  if (!relocating_ || sync_ != UpgradeSync::kFileSystemPerBlock) return true;
  std::set<int> synced;
  for (uint32_t row = 0; row < fetched_; ++row) {
    const UpgradeRowResult& result = current_[row];
    if (!result.new_file_made || result.store_index < 0) continue;
    const int root = stores_[static_cast<std::size_t>(result.store_index)].root_fd;
    if (!synced.insert(root).second) continue;
    if (calls_.SyncFileSystem(root) != 0) {
      abort_.store(true);
      NoteUpgrade(log_, kMsgUpgradeNotWritten, NSquemot::ToUtf8(result.source_path));
      return false;
    }
  }
  return true;
}

void UpgradeBatch::MoveBlockToPrevious() {
  for (uint32_t row = 0; row < fetched_; ++row) {
    std::swap(previous_names_[row], current_names_[row]);
    std::swap(previous_[row], current_[row]);
  }
  previous_count_ = fetched_;
  written_ = 0;
  fetched_ = 0;
}

void UpgradeBatch::RemoveUnrecordedCopies() {
  for (uint32_t row = written_; row < previous_count_; ++row) RemoveNewFile(previous_[row]);
  previous_count_ = 0;
  written_ = 0;
  for (uint32_t row = 0; row < fetched_; ++row) RemoveNewFile(current_[row]);
}

bool UpgradeBatch::WriteResults(const Statements& statements) {
  for (; written_ < previous_count_; ++written_) {
    if (!WriteRow(statements, written_)) return false;
  }
  return true;
}

bool UpgradeBatch::WriteRow(const Statements& statements, uint32_t row) {
  UpgradeRowResult& result = previous_[row];
  const std::u16string& listed = previous_names_[row];
  const bool prefixed = listed.size() >= file_prefix_.size();
  const std::u16string_view old_text = prefixed ? std::u16string_view(listed).substr(file_prefix_.size()) : u"";
  UpgradeNameValue old_name;
  old_name.text.Set(old_text);
  if (!result.ok) {
    // A duplicate that no store holds loses its record.
    return statements.drop == nullptr || !prefixed ||
           CallUpgradeStatusRoutine(*statements.drop, log_, u"prdelstfile", {old_name.text.Argument()});
  }
  UpgradeNameValue name;
  name.text.Set(relocating_ ? std::u16string_view(result.new_stored_name) : old_text);
  RoutineInt64Value size{result.size};
  RoutineInt64Value crc{static_cast<int64_t>(result.crc)};
  RoutineInt64Value sid{result.store_id};
  if (statements.add == nullptr ||
      !CallUpgradeStatusRoutine(*statements.add, log_, u"praddstfile",
                                {name.text.Argument(), size.Argument(), crc.Argument(), sid.Argument()})) {
    return false;
  }
  // The copy has its record now: an abort keeps it.
  result.new_file_made = false;
  for (Database* change : {statements.change_main, statements.change_archive}) {
    if (change != nullptr &&
        !CallUpgradeStatusRoutine(*change, log_, u"prchngstfilee", {old_name.text.Argument(), name.text.Argument()})) {
      return false;
    }
  }
  if (statements.change_main != nullptr || statements.change_archive != nullptr) {
    UnlinkBeneathRoot(stores_[static_cast<std::size_t>(result.store_index)].root_fd, result.source_relative);
  }
  return statements.drop == nullptr ||
         CallUpgradeStatusRoutine(*statements.drop, log_, u"prdelstfile", {old_name.text.Argument()});
}

FileCopyWorker::FileCopyWorker(UpgradeBatch& batch, uint8_t index)
    : batch_(batch),
      index_(index),
      go_(NSquemot::Event::Create(NSquemot::EventReset::kAuto)),
      stop_(NSquemot::Event::Create(NSquemot::EventReset::kAuto)),
      buffer_(kUpgradeBufferBytes) {}

FileCopyWorker::~FileCopyWorker() {
  // A thread still running is told to stop and awaited: it uses the batch.
  if (thread_.IsValid()) {
    stop_->Set();
    thread_.Join();
  }
}

uint32_t FileCopyWorker::ThreadRoutine(void* worker) { return static_cast<FileCopyWorker*>(worker)->Run(); }

uint32_t FileCopyWorker::Run() {
  if (batch_.worker_count() == 0) {
    batch_.WorkOnRows(index_, buffer_);
    return 0;
  }
  (void)NSquemot::SetThreadLog(batch_.log());
  NSquemot::Event& done = *batch_.done_events()[index_];
  for (;;) {
    std::array<NSquemot::Event*, 2> events{go_.get(), stop_.get()};
    const int woken = NSquemot::WaitAny(events, NSquemot::kWaitForever);
    if (woken != 0) {
      if (woken != 1) batch_.abort_flag().store(true);
      done.Set();
      return 0;
    }
    batch_.WorkOnRows(index_, buffer_);
    done.Set();
  }
}

bool NumberedStoreManager::UpgradeFileRecords(Database& main_database, Database& archive_database, std::string* path,
                                              GeneralLog* log, bool duplicates) {
  if (upgrade_host_ == nullptr || !upgrade_host_->OpenInstanceDatabases(log)) return false;
  StoreUpgradeHost& host = *upgrade_host_;
  const bool register_pass = path != nullptr;
  const bool relocating = !register_pass;
  const auto workers = static_cast<uint8_t>(host.HelperThreadCount() & 0xFF);
  const std::u16string prefix = *FilePrefix();
  std::vector<std::shared_ptr<NumberedFileStore>> loaded;
  {
    const std::shared_lock<std::shared_mutex> hold(stores_lock_);
    for (const auto& entry : stores_) loaded.push_back(entry.second);
  }
  const UpgradeStoreRoots roots(std::move(loaded));
  UpgradeBatch batch(*this, workers, relocating, log, prefix, roots.list(), *upgrade_calls_, upgrade_sync_);

  // The listing, on a connection of its own.
  std::unique_ptr<Database> listing_connection;
  Database* listing_database = &archive_database;
  if (duplicates && !register_pass) {
    if (!host.OpenMainConnection(listing_connection, log)) return false;
    listing_database = listing_connection.get();
  }
  UpgradeListing listing(*listing_database, log, batch);
  std::optional<std::u16string> start;
  if (register_pass) start = NSquemot::ToUtf16(*path);
  const std::u16string_view listed_by =
      register_pass ? u"prgetstfiles" : (duplicates ? u"prgetstolds" : u"prgetstfilesn");
  if (!listing.Open(listed_by, start)) return false;

  // The workers. One that cannot start ends the pass like an event that
  // cannot be made: those started are stopped (their destructors) and
  // awaited.
  // Every done event is made before the first thread starts: the threads
  // read the list.
  for (uint8_t index = 0; index < workers; ++index) {
    batch.done_events().push_back(NSquemot::Event::Create(NSquemot::EventReset::kAuto));
  }
  std::vector<std::unique_ptr<FileCopyWorker>> copy_workers;
  for (uint8_t index = 0; index < workers || (workers == 0 && index == 0); ++index) {
    auto worker = std::make_unique<FileCopyWorker>(batch, index);
    if (workers != 0) {
      worker->thread() = upgrade_calls_->StartWorker(kUpgradeWorkerStack, &FileCopyWorker::ThreadRoutine, worker.get());
      if (!worker->thread().IsValid()) return false;
    }
    copy_workers.push_back(std::move(worker));
  }
  const auto work_cycle_start = [&] {
    if (workers == 0) {
      (void)copy_workers.front()->Run();
      return;
    }
    for (const auto& worker : copy_workers) worker->go().Set();
  };
  const auto work_cycle_end = [&] {
    for (const NSquemot::EventPtr& done : batch.done_events()) (void)done->Wait();
  };
  // An aborted or failed pass: the workers are done with the block they
  // had, and no copy is left without its record.
  const auto fail = [&](bool cycle_running) {
    if (cycle_running) work_cycle_end();
    batch.RemoveUnrecordedCopies();
    return false;
  };

  if (register_pass && !host.SameDatabaseServer() && !CallUpgradeStatusRoutine(main_database, log, u"prdelfiles", {})) {
    return false;
  }
  std::unique_ptr<Database> second_main;
  std::unique_ptr<Database> new_archive;
  std::unique_ptr<Database> third_main;
  UpgradeBatch::Statements statements;
  statements.add = &main_database;
  if (relocating) {
    if (!host.OpenMainConnection(second_main, log)) return false;
    statements.change_main = second_main.get();
    if (duplicates) {
      statements.change_archive = &archive_database;
      if (!host.OpenMainConnection(third_main, log)) return false;
      statements.drop = third_main.get();
    } else {
      if (!host.OpenArchiveConnection(new_archive, log)) return false;
      statements.change_archive = new_archive.get();
    }
  }

  NoteUpgrade(log, kMsgUpgradeProgress, "0");
  if (!listing.Next()) return false;
  uint64_t total = 0;
  const uint64_t progress_rows = kUpgradeProgressBlocks * batch.block_size();
  while (batch.fetched() > 0 && !host.IsStopping()) {
    work_cycle_start();
    if (!batch.WriteResults(statements)) return fail(workers != 0);
    work_cycle_end();
    if (batch.abort_flag().load()) break;
    if (!batch.SyncBlock()) break;
    total += batch.fetched();
    if (total % progress_rows == 0) NoteUpgrade(log, kMsgUpgradeProgress, std::to_string(total));
    batch.MoveBlockToPrevious();
    if (!listing.Next()) return fail(false);
  }
  if (batch.abort_flag().load()) return fail(false);
  if (!batch.WriteResults(statements)) return fail(false);
  // The rows are written: a listing that does not close cleanly was reset.
  (void)listing.Close();
  copy_workers.clear();  // stopped and awaited
  if (total != 0) NoteUpgrade(log, kMsgUpgradeProgress, std::to_string(total));
  return true;
}

}  // namespace vantorel
