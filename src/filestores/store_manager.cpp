/*
 * Keeps the numbered file stores and the counters that stored files get their names from, and goes
 * through database routines to read and write both stores and file records. LoadStores comes
 * first: it sets the counters from the highest recorded name and fills the store map. NewFilePath
 * can then hand out names and paths, while AddStoreFile and its siblings write the file records.
 * Names are handed out under counter_lock_; the store map and the default id are guarded by
 * stores_lock_. RecoverFileMoves and ApplyExtensionRemovals walk or look up the loaded stores, so
 * they find nothing to work on before LoadStores.
 */
#include "filestores/store_manager.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/local_timestamp.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/received_upload.h"
#include "filestores/save_journal_recovery.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/processor_count.h"

namespace vantorel {
namespace {

// Log message numbers. The text logged with them is the path, stored name or row count concerned;
// kMsgLastFileNameUsed goes without one.
constexpr uint32_t kMsgCounterPathNoFolder = 1000016;
constexpr uint32_t kMsgFolderNotMade = 1002010;
constexpr uint32_t kMsgStoredNameSkipped = 1000012;
constexpr uint32_t kMsgExtensionProgress = 1000134;
constexpr uint32_t kMsgExtensionMoveFailed = 1000133;
constexpr uint32_t kMsgLastFileNameUsed = 1000908;
constexpr uint32_t kMsgStoredNameNotNumbered = 1000909;
constexpr uint32_t kMsgPlaceholderStatusUnset = 1000144;
// The status sent to prchngstfile: still there after the call, the routine
// ended without finishing its work.
constexpr auto kPlaceholderStatusUnset = static_cast<int32_t>(0xCCCCCCCCU);
// Calls of prchngstfile at most, and the pause after the first unfinished
// one, doubled after each further one (1 + 2 + ... + 256 ms in all).
constexpr int kPlaceholderAttempts = 10;
constexpr std::chrono::milliseconds kPlaceholderFirstPause{1};

// The sign bit of a 64-bit database number. In a store's prior value it marks the default store;
// in its reserve value it is a flag kept apart from the amount.
constexpr uint64_t kTopBit = uint64_t{1} << 63;
// Room for a stored name or a root read from the database (260 and the
// terminator, and one more to see a longer text cut).
constexpr std::size_t kNameRoom = kFileNameLimit + 2;
constexpr std::size_t kStoreNameRoom = 130;

// Holds a BasicLock for one scope.
class CounterLockHold {
 public:
  explicit CounterLockHold(NSquemot::BasicLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CounterLockHold() { lock_.Unlock(); }
  // Not copyable: a second holder would unlock the same lock twice.
  CounterLockHold(const CounterLockHold&) = delete;
  CounterLockHold& operator=(const CounterLockHold&) = delete;

 private:
  NSquemot::BasicLock& lock_;
};

// An open folder descriptor, closed with the object.
class StoreRootFolder {
 public:
  explicit StoreRootFolder(const std::string& root) : fd_(NSquemot::OpenFolder(root)) {}
  ~StoreRootFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable: a copy would close the same descriptor twice, and the number may belong to
  // another file by then.
  StoreRootFolder(const StoreRootFolder&) = delete;
  StoreRootFolder& operator=(const StoreRootFolder&) = delete;
  int fd() const { return fd_; }

 private:
  // Negative when the folder could not be opened; users check it before the first call beneath the
  // root.
  int fd_;
};

// A timestamp with its null indicator, used both as a routine argument and as a bound column. Both
// uses hand out pointers into this object, so it must outlive the call or the binding. Initialised
// with a stamp alone it counts as not null.
struct StoreStampValue {
  SQL_TIMESTAMP_STRUCT stamp{};
  SQLLEN indicator = sizeof(SQL_TIMESTAMP_STRUCT);
  RoutineArgument Argument() { return {&stamp, 0, 23, &indicator, SQL_TYPE_TIMESTAMP, 3}; }
  [[nodiscard]] bool Bind(Database& database, GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp, &indicator);
  }
  // A NULL column reads as 0, the same value a store with no change time carries.
  int64_t Seconds() const { return indicator == SQL_NULL_DATA ? 0 : SecondsOfLocalTimestamp(stamp); }
};

// Runs a routine that answers a status and no rows; true when it answered 0.
bool CallStoreStatusRoutine(Database& database, GeneralLog* log, std::u16string_view name,
                            const std::vector<RoutineArgument>& arguments) {
  const RoutineDescriptor* routine = FileStoreRoutine(name);
  // A name the routine table does not know fails here, before the database is touched.
  if (routine == nullptr) return false;
  int32_t status = 0;
  RoutineCall call(database, log, *routine);
  if (!call.Start(&status, arguments)) return AbandonRoutineCall(call, database, log);
  // The sets are walked to the end although their rows are of no interest: ODBC promises a
  // routine's status only once no results are left.
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  return done && status == 0;
}

// Reads the first column of the current set's one row (NULL or no row:
// none).
bool ReadHighestStoredName(Database& database, GeneralLog* log, std::optional<std::u16string>& highest) {
  // Expects the caller to have moved to the set already. The reset comes before the fetch, so a
  // set without a row cannot leave an older name in place.
  RoutineTextBuffer name(kNameRoom);
  if (!name.Bind(database, log, 1)) return false;
  highest.reset();
  if (database.Fetch(log)) highest = name.Text();
  // The column is bound to a local buffer; left bound, a later fetch would write to memory that is
  // gone.
  return database.UnbindCols(log);
}

// Accepts a null log and answers 0 then, so callers need no check of their own.
uint32_t NoteStoreMessage(GeneralLog* log, uint32_t id, const char* text) {
  return log == nullptr ? 0 : log->LogText(id, text);
}

// The stored name of a file-name request: the part behind the prefix.
bool IsPlaceholderName(std::u16string_view name) { return !name.empty() && name.front() == u'9'; }

}  // namespace

// Splits the two packed database numbers. Of prior only the low two bytes are kept:
// 0x8000000000000102 gives low 2 and second 1. Its top bit is not stored here, because the
// manager's default id decides that when the value is written back. The reserve keeps its lower 63
// bits as the amount and its top bit as a flag.
NumberedFileStore::NumberedFileStore(NumberedStoreManager& manager, int64_t id, std::u16string name,
                                     std::u16string root, int64_t created, int64_t changed, int64_t prior,
                                     int64_t reserve, bool held)
    : manager_(manager),
      id_(id),
      name_(std::move(name)),
      root_(std::move(root)),
      name_utf8_(NSquemot::ToUtf8(name_)),
      root_utf8_(NSquemot::ToUtf8(root_)),
      created_(created),
      changed_(changed),
      prior_low_(static_cast<uint8_t>(prior & 0xFF)),
      prior_second_(static_cast<uint8_t>((prior >> 8) & 0xFF)),
      reserve_(static_cast<uint64_t>(reserve) & ~kTopBit),
      reserve_flag_((static_cast<uint64_t>(reserve) & kTopBit) != 0),
      held_(held) {}

// Counts the blocks open to unprivileged users, in bytes: 1000 blocks of 4096 give 4,096,000. When
// statvfs fails, the figure read before stays.
bool NumberedFileStore::ReadFreeSpace() {
  struct statvfs figures {};
  if (::statvfs(root_utf8_.c_str(), &figures) != 0) return false;
  free_space_.store(static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize);
  return true;
}

// Claims the store without waiting: the exchange succeeds for one caller and answers false to
// others while held_ is set. A store from NewStore starts out held, so it answers false from the
// beginning.
bool NumberedFileStore::LockForWriting() {
  bool expected = false;
  return held_.compare_exchange_strong(expected, true);
}

// Adds a slash only where the root lacks a separator: "/data" with an empty name gives "/data/",
// as CreateCounterDirectories uses it. An empty root leaves the stored name as it is.
std::u16string NumberedFileStore::FullPathOf(std::u16string_view stored_name) const {
  std::u16string path = root_;
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
  path += stored_name;
  return path;
}

// Rebuilds the packed value the constructor took apart: second 1 and low 2 give 1 * 256 + 2 = 258,
// with the top bit added for the default store. The bits between them are written as zero.
int64_t NumberedFileStore::StoredPrior(bool is_default) const {
  uint64_t prior = static_cast<uint64_t>(prior_second_) * 256 + prior_low_;
  if (is_default) prior |= kTopBit;
  return static_cast<int64_t>(prior);
}

// Puts the flag back into the top bit, so an unchanged reserve is written just as it was read.
int64_t NumberedFileStore::StoredReserve() const {
  return static_cast<int64_t>(reserve_flag_ ? reserve_ | kTopBit : reserve_);
}

// Makes the two folder levels for a pair of counters, the upper one first because the lower one
// lies in it. Folders that exist already count as success. NewFilePath calls this under the spin
// lock, so work added here holds up other threads asking for names.
bool NumberedFileStore::CreateCounterDirectories(uint16_t top, uint16_t middle) {
  GeneralLog* log = manager_.log();
  const std::string folder = NSquemot::ToUtf8(CounterFolderOf(top, middle));
  // The first nine characters of the counter folder's path are its upper level; the length test
  // further down relies on the same figure to tell the two levels apart.
  const std::string top_folder = folder.substr(0, 9);
  const auto full = [&](const std::string& relative) { return NSquemot::ToUtf8(FullPathOf(u"")) + relative; };
  const StoreRootFolder root(root_utf8_);
  if (root.fd() < 0) {
    if (log != nullptr) (void)NoteStoreMessage(log, kMsgFolderNotMade, full(folder).c_str());
    return false;
  }
  for (const std::string& step : {top_folder, folder}) {
    // Opened relative to the root's descriptor rather than by full path, so both steps work on the
    // root opened above even if its path is changed meanwhile.
    const int fd = NSquemot::OpenBeneath(root.fd(), step, NSquemot::BeneathOpen::kPath);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    // Only a missing folder can be cured by making it. Any other error, such as denied access,
    // ends the call.
    if (errno != ENOENT) {
      if (log != nullptr) (void)NoteStoreMessage(log, kMsgCounterPathNoFolder, full(step).c_str());
      return false;
    }
    const int error = NSquemot::MakeFolderBeneath(root.fd(), step, 0750);
    // EEXIST means that someone else made the folder after the look above, which serves just as
    // well.
    if (error != 0 && error != EEXIST) {
      if (log != nullptr) (void)NoteStoreMessage(log, kMsgFolderNotMade, full(step).c_str());
      return false;
    }
    // Counts the lower folders this call really made, neither the upper ones nor those found in
    // place.
    if (error == 0 && step.size() > 9) counter_folders_made_.fetch_add(1);
  }
  return true;
}

// Writes the store's current values over its record; the creation time is not sent. It asks the
// manager for the default id, which takes stores_lock_, so the caller must not hold that lock.
bool NumberedFileStore::Save(Database& main_database, GeneralLog* log) {
  RoutineInt64Value sid{id_};
  RoutineTextBuffer name(kStoreNameRoom);
  name.Set(name_);
  RoutineTextBuffer path(kNameRoom);
  path.Set(root_);
  StoreStampValue changed{LocalTimestampOf(changed_.load())};
  RoutineInt64Value prior{StoredPrior(manager_.default_store_id() == id_)};
  RoutineInt64Value reserve{StoredReserve()};
  return CallStoreStatusRoutine(
      main_database, log, u"prsavestore",
      {sid.Argument(), name.Argument(), path.Argument(), changed.Argument(), prior.Argument(), reserve.Argument()});
}

// The block size for ApplyExtensionRemovals grows with the machine: 4 processors give 4000 rows.
// The prefix given here serves until LoadStores puts another in its place.
NumberedStoreManager::NumberedStoreManager(std::u16string file_prefix, GeneralLog* log)
    : log_(log),
      extension_block_rows_(static_cast<std::size_t>(NSquemot::ProcessorCount()) * 1000),
      file_prefix_(std::make_shared<const std::u16string>(std::move(file_prefix))) {}

bool NumberedStoreManager::SetNextCounters(std::optional<std::u16string_view> highest) {
  FileNameCounters next = counters_;
  bool exhausted = false;
  // The qualified name is needed: inside the class a bare SetNextCounters would find this member
  // and not the free function. It works on a copy, so a highest name it refuses leaves the
  // counters and the end mark as they were.
  if (!vantorel::SetNextCounters(highest, next, exhausted)) return false;
  const CounterLockHold hold(counter_lock_);
  counters_ = next;
  exhausted_ = exhausted;
  return true;
}

FileNameCounters NumberedStoreManager::Counters() const {
  // The start-up reads the counters while nothing else hands out names.
  return counters_;
}

// `path` works both ways: it brings in the file prefix, and on success the highest stored name, if
// there is one, is appended to it. The routine answers two sets, first the highest name and then
// the stores. Prefix and counters take effect as they are read, while the store map is replaced
// only after the whole list has arrived.
bool NumberedStoreManager::LoadStores(Database& main_database, std::string& path, GeneralLog* log) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetstores");
  if (routine == nullptr) return false;
  {
    // Declared before the lock hold, so the old prefix swapped into it is released after the spin
    // lock is free.
    auto prefix = std::make_shared<const std::u16string>(NSquemot::ToUtf16(path));
    const CounterLockHold hold(counter_lock_);
    file_prefix_.swap(prefix);
  }
  RoutineCall call(main_database, log, *routine);
  if (!call.Start(nullptr, {}) || !call.NextSet()) return AbandonRoutineCall(call, main_database, log);
  std::optional<std::u16string> highest;
  if (!ReadHighestStoredName(main_database, log, highest) || !SetNextCounters(highest)) {
    return AbandonRoutineCall(call, main_database, log);
  }
  // The rows are copied out first, so that the statement is finished and released before any store
  // is built from them.
  struct Row {
    int64_t id;
    std::u16string name;
    std::u16string root;
    int64_t created;
    int64_t changed;
    int64_t prior;
    int64_t reserve;
  };
  std::vector<Row> rows;
  if (!call.NextSet()) return AbandonRoutineCall(call, main_database, log);
  RoutineInt64Value sid;
  RoutineTextBuffer name(kStoreNameRoom);
  RoutineTextBuffer root(kNameRoom);
  StoreStampValue created;
  StoreStampValue changed;
  RoutineInt64Value prior;
  RoutineInt64Value reserve;
  // Bound by position: the order must match the columns of the routine's second set.
  if (!sid.Bind(main_database, log, 1) || !name.Bind(main_database, log, 2) || !root.Bind(main_database, log, 3) ||
      !created.Bind(main_database, log, 4) || !changed.Bind(main_database, log, 5) ||
      !prior.Bind(main_database, log, 6) || !reserve.Bind(main_database, log, 7)) {
    return AbandonRoutineCall(call, main_database, log);
  }
  while (main_database.Fetch(log)) {
    // NULL columns become empty texts and zeros, so a partly filled row still yields a store.
    rows.push_back({sid.OrZero(), name.Text().value_or(u""), root.Text().value_or(u""), created.Seconds(),
                    changed.Seconds(), prior.OrZero(), reserve.OrZero()});
  }
  if (!main_database.UnbindCols(log)) return AbandonRoutineCall(call, main_database, log);
  const bool done = call.Finish();
  ReleaseStatement(main_database, log);
  if (!done) return false;

  StoreMap loaded;
  std::optional<int64_t> marked;
  for (Row& row : rows) {
    if ((static_cast<uint64_t>(row.prior) & kTopBit) != 0) marked = row.id;  // the last one marked wins
    loaded[row.id] = std::make_shared<NumberedFileStore>(*this, row.id, std::move(row.name), std::move(row.root),
                                                         row.created, row.changed, row.prior, row.reserve, false);
  }
  // Without a marked row the default is store 0 if it is loaded or if there are no stores at all;
  // otherwise it is the first entry of the map.
  int64_t default_id = 0;
  if (marked) {
    default_id = *marked;
  } else if (!loaded.empty() && loaded.count(0) == 0) {
    default_id = loaded.begin()->first;
  }
  std::shared_ptr<NumberedFileStore> default_store;
  {
    // Map and default id change under one exclusive lock, so a reader cannot pair the new stores
    // with the old default.
    const std::unique_lock<std::shared_mutex> hold(stores_lock_);
    // A store someone still holds stays alive through the hold.
    stores_.swap(loaded);
    // Raised under the same lock as the map, here and in AddStore, so a changed number tells that
    // the roots may have changed.
    roots_generation_.fetch_add(1, std::memory_order_acq_rel);
    default_id_ = default_id;
    const auto found = stores_.find(default_id_);
    if (found != stores_.end()) default_store = found->second;
  }
  // Holds the former stores after the swap; those nobody else holds are destroyed here, with the
  // lock already released.
  loaded.clear();
  // NewFilePath makes a folder only when the counters move into a new one, so the folder they
  // start in is made here.
  if (default_store) (void)default_store->CreateCounterDirectories(counters_.top, counters_.middle);  // as a hint
  if (highest) path += NSquemot::ToUtf8(*highest);
  return true;
}

// Refreshes only the counters and leaves the stores and the prefix alone. Unlike LoadStores it
// sets them after the call has finished, so a failed call changes nothing. The highest name is
// appended to `path`.
bool NumberedStoreManager::LoadCounters(Database& main_database, std::string& path, GeneralLog* log) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetstmax");
  if (routine == nullptr) return false;
  RoutineCall call(main_database, log, *routine);
  if (!call.Start(nullptr, {}) || !call.NextSet()) return AbandonRoutineCall(call, main_database, log);
  std::optional<std::u16string> highest;
  if (!ReadHighestStoredName(main_database, log, highest)) return AbandonRoutineCall(call, main_database, log);
  const bool done = call.Finish();
  ReleaseStatement(main_database, log);
  if (!done || !SetNextCounters(highest)) return false;
  if (highest) path += NSquemot::ToUtf8(*highest);
  return true;
}

uint32_t NumberedStoreManager::StoreCount() const {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  return static_cast<uint32_t>(stores_.size());
}

// Answers a bare pointer that does not keep the store alive: LoadStores or AddStore may replace
// the store and release it. Use GetStore where the store must outlast such a change.
FileStore* NumberedStoreManager::FindStore(int64_t id) {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  const auto found = stores_.find(id);
  return found == stores_.end() ? nullptr : found->second.get();
}

// The shared pointer keeps the store usable even after a reload has taken it out of the map.
std::shared_ptr<NumberedFileStore> NumberedStoreManager::GetStore(int64_t id) const {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  const auto found = stores_.find(id);
  return found == stores_.end() ? nullptr : found->second;
}

// Copies the shared pointers, so the caller can go through the stores at length without holding
// the lock.
std::vector<std::shared_ptr<NumberedFileStore>> NumberedStoreManager::LoadedStores() const {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  std::vector<std::shared_ptr<NumberedFileStore>> stores;
  stores.reserve(stores_.size());
  for (const auto& entry : stores_) stores.push_back(entry.second);
  return stores;
}

// Gives the prefix and the name the counters stand at, without extension and without using that
// name up. Both are read under one lock, so they belong together.
std::u16string NumberedStoreManager::ScanBound() {
  const CounterLockHold hold(counter_lock_);
  std::u16string bound = file_prefix_ != nullptr ? *file_prefix_ : std::u16string();
  bound += StoredNameOf(counters_, u"");
  return bound;
}

std::vector<std::u16string> NumberedStoreManager::StoreRoots() const {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  std::vector<std::u16string> roots;
  roots.reserve(stores_.size());
  for (const auto& entry : stores_) roots.push_back(entry.second->root());
  return roots;
}

// Takes the lock itself, so it must not be called by a thread that holds stores_lock_:
// std::shared_mutex cannot be locked again by its owner.
int64_t NumberedStoreManager::default_store_id() const {
  const std::shared_lock<std::shared_mutex> hold(stores_lock_);
  return default_id_;
}

// The new store has id 0, no change time and is already held for writing. The manager does not
// know it until it is passed to AddStore.
std::unique_ptr<FileStore> NumberedStoreManager::NewStore(const std::string& name, const std::string& path,
                                                          int64_t now) {
  return std::make_unique<NumberedFileStore>(*this, 0, NSquemot::ToUtf16(name), NSquemot::ToUtf16(path), now, 0, 0, 0,
                                             true);
}

// Takes over the store and either inserts or replaces it, depending on whether its id is loaded. A
// new id is written to the database first and then put in the map; a known id is swapped in first
// and put back if its save fails. In both cases a failure leaves the map without the new store.
bool NumberedStoreManager::AddStore(Database& main_database, std::unique_ptr<FileStore> store, GeneralLog* log) {
  auto* numbered = dynamic_cast<NumberedFileStore*>(store.get());
  // Checked while the unique pointer still owns the store, so a refused one is freed on return.
  if (numbered == nullptr || numbered->root().size() > kStoreRootLimit) return false;
  std::shared_ptr<NumberedFileStore> added(static_cast<NumberedFileStore*>(store.release()));
  const int64_t id = added->Id();
  std::shared_ptr<NumberedFileStore> replaced;
  {
    // Held across the database call of the insert case, so that no other thread can add the same
    // id between the look-up and the emplace.
    const std::unique_lock<std::shared_mutex> hold(stores_lock_);
    const auto found = stores_.find(id);
    if (found == stores_.end()) {
      RoutineInt64Value sid{id};
      RoutineTextBuffer name(kStoreNameRoom);
      name.Set(added->name());
      RoutineTextBuffer path(kNameRoom);
      path.Set(added->root());
      StoreStampValue created{LocalTimestampOf(added->CreationTime())};
      StoreStampValue changed{LocalTimestampOf(added->UpgradeTime())};
      // Reads default_id_ directly, since the lock is already held and default_store_id() would
      // try to take it again.
      RoutineInt64Value prior{added->StoredPrior(id == default_id_)};
      RoutineInt64Value reserve{added->StoredReserve()};
      if (!CallStoreStatusRoutine(main_database, log, u"praddstore",
                                  {sid.Argument(), name.Argument(), path.Argument(), created.Argument(),
                                   changed.Argument(), prior.Argument(), reserve.Argument()})) {
        return false;
      }
      stores_.emplace(id, std::move(added));
      roots_generation_.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
    // Kept to be put back should the save fail; it also keeps the old store from being destroyed
    // under the lock.
    replaced = found->second;
    found->second = added;
    roots_generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Saved outside the manager lock: Save reads the default id under it.
  if (added->Save(main_database, log)) return true;
  const std::unique_lock<std::shared_mutex> hold(stores_lock_);
  stores_[id] = std::move(replaced);
  roots_generation_.fetch_add(1, std::memory_order_acq_rel);
  return false;
}

// The caller shares ownership of the text, so it stays valid when LoadStores swaps in another
// prefix.
std::shared_ptr<const std::u16string> NumberedStoreManager::FilePrefix() {
  const CounterLockHold hold(counter_lock_);
  return file_prefix_;
}

// With `take` the name is used up and a full path in the given or the default store is answered.
// Without it the call is a preview: the counters stay, no store is needed and full_path is empty.
bool NumberedStoreManager::NewFilePath(std::u16string_view extension, std::optional<int64_t> store_id, bool take,
                                       NewStoredFile& out) {
  // The extra one is the dot, so an extension counted as 3 characters takes 4.
  const std::size_t extension_length = extension.empty() ? 0 : 1 + ExtensionLength(extension);
  // The store is looked up before the counter lock is taken, so that the
  // spin lock covers only the counters and the folders.
  std::shared_ptr<NumberedFileStore> store;
  if (take) {
    store = GetStore(store_id.value_or(default_store_id()));
    if (!store || store->root().size() > kStoreRootLimit) return false;
  }
  FileNameCounters named;
  std::shared_ptr<const std::u16string> prefix;
  {
    const CounterLockHold hold(counter_lock_);
    prefix = file_prefix_;
    // Checked before the counters move, so a name that would be too long uses up no number.
    if (prefix->size() + kStoredNameStem + extension_length > kFileNameLimit) return false;
    if (exhausted_) {
      if (log_ != nullptr) (void)log_->LogText(kMsgLastFileNameUsed, nullptr);
      return false;
    }
    // Copied before the advance: the caller gets the name the counters stand at, and they then
    // point to the next one.
    named = counters_;
    if (take) {
      bool ended = false;
      // Made before the lock goes, so that no thread gets a name in the new
      // folder before it exists. A folder that cannot be made makes the
      // caller's later write or move fail.
      if (AdvanceCounters(counters_, ended)) (void)store->CreateCounterDirectories(counters_.top, counters_.middle);
      // Set together with handing out the last name: that call still succeeds, and the next one is
      // refused above.
      exhausted_ = ended;
    }
  }
  // Texts are built from the copies after the spin lock is released, which keeps the time under it
  // short.
  std::u16string stored = StoredNameOf(named, extension);
  out.full_path = take ? store->FullPathOf(stored) : std::u16string();
  out.file_name = *prefix + stored;
  out.stored_name = std::move(stored);
  return true;
}

// Tells a failure apart from a missing record: false means the database could not answer, true
// with `found` false means there is no such record. A name beginning with 9 is a placeholder and
// is answered as not found without asking.
bool NumberedStoreManager::GetStoreFile(Database& database, GeneralLog* log, std::u16string_view name,
                                        StoredFileRecord& record, bool& found) {
  found = false;
  if (IsPlaceholderName(name)) return true;
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetstfile");
  if (routine == nullptr) return false;
  RoutineTextBuffer asked(kNameRoom);
  asked.Set(name);
  int32_t status = 0;
  RoutineCall call(database, log, *routine);
  if (!call.Start(&status, {asked.Argument()}) || !call.NextSet()) return AbandonRoutineCall(call, database, log);
  RoutineInt64Value sid;
  RoutineInt64Value size;
  RoutineInt64Value crc;
  RoutineTextBuffer stored(kNameRoom);
  if (!sid.Bind(database, log, 1) || !size.Bind(database, log, 2) || !crc.Bind(database, log, 3) ||
      !stored.Bind(database, log, 4)) {
    return AbandonRoutineCall(call, database, log);
  }
  found = database.Fetch(log);
  // NULL columns are taken as zero or empty text.
  if (found) record = {sid.OrZero(), size.OrZero(), crc.OrZero(), stored.Text().value_or(u"")};
  if (!database.UnbindCols(log)) return AbandonRoutineCall(call, database, log);
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  // A row may have arrived although the routine ended badly; it must not count as found then.
  if (!done || status != 0) found = false;
  return done && status == 0;
}

// Follows the same rules as GetStoreFile but reads the size alone. `size` is left untouched when
// there is no row.
bool NumberedStoreManager::GetStoreFileSize(Database& database, GeneralLog* log, std::u16string_view name,
                                            int64_t& size, bool& found) {
  found = false;
  if (IsPlaceholderName(name)) return true;
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetstfsize");
  if (routine == nullptr) return false;
  RoutineTextBuffer asked(kNameRoom);
  asked.Set(name);
  int32_t status = 0;
  RoutineCall call(database, log, *routine);
  if (!call.Start(&status, {asked.Argument()}) || !call.NextSet()) return AbandonRoutineCall(call, database, log);
  RoutineInt64Value recorded;
  if (!recorded.Bind(database, log, 1)) return AbandonRoutineCall(call, database, log);
  found = database.Fetch(log);
  if (found) size = recorded.OrZero();
  if (!database.UnbindCols(log)) return AbandonRoutineCall(call, database, log);
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  if (!done || status != 0) found = false;
  return done && status == 0;
}

namespace {

// Lets the journal recovery ask whether a stored name has a record. The size is read only because
// the look-up answers it and is then dropped. The return value tells whether the question could be
// answered, `recorded` what the answer was.
class RecordedStoreNames final : public StoredNameRecords {
 public:
  RecordedStoreNames(NumberedStoreManager& stores, Database& database, GeneralLog* log)
      : stores_(stores), database_(database), log_(log) {}
  bool IsRecorded(std::string_view stored_name, bool& recorded) override {
    int64_t size = 0;
    return stores_.GetStoreFileSize(database_, log_, NSquemot::ToUtf16(stored_name), size, recorded);
  }

 private:
  NumberedStoreManager& stores_;
  Database& database_;
  GeneralLog* log_;
};

}  // namespace

// Works through the roots of the loaded stores, so without LoadStores it does nothing and answers
// true. The answer is false if recovery failed on at least one root.
bool NumberedStoreManager::RecoverFileMoves(Database& main_database, const std::string& upload_root, GeneralLog* log) {
  RecordedStoreNames records(*this, main_database, log);
  JournalRecoveryCounts counts;
  bool read = true;
  std::vector<std::u16string> roots = StoreRoots();
  for (const std::u16string& root : roots) {
    const std::string store_root = NSquemot::ToUtf8(root);
    // The call stands left of &&, so a root that failed does not keep the later ones from being
    // repaired.
    read = RecoverSaveJournals(store_root, upload_root, records, counts) == 0 && read;
    // What browsers' uploads left, once their journals are repaired. A file
    // that cannot be removed now stays for the next start; it blocks nothing.
    (void)SweepReceivedUploads(store_root);
  }
  // Stays silent when there was nothing to repair. The text holds three figures in the order
  // finished, undone, left: "2 1 0".
  if (log != nullptr && counts.finished + counts.undone + counts.left > 0) {
    const std::string text =
        std::to_string(counts.finished) + " " + std::to_string(counts.undone) + " " + std::to_string(counts.left);
    (void)log->LogText(kMsgSaveJournalsRecovered, text.c_str());
  }
  return read;
}

bool NumberedStoreManager::AddStoreFile(Database& database, GeneralLog* log, std::u16string_view name, int64_t size,
                                        int64_t crc, int64_t store_id) {
  RoutineTextBuffer stored(kNameRoom);
  stored.Set(name);
  RoutineInt64Value new_size{size};
  RoutineInt64Value new_crc{crc};
  RoutineInt64Value sid{store_id};
  return CallStoreStatusRoutine(database, log, u"praddstfile",
                                {stored.Argument(), new_size.Argument(), new_crc.Argument(), sid.Argument()});
}

// Changes size and checksum only; the store a file belongs to is changed by UpdateStoreFileSid.
bool NumberedStoreManager::UpdateStoreFile(Database& database, GeneralLog* log, std::u16string_view name, int64_t size,
                                           int64_t crc) {
  RoutineTextBuffer stored(kNameRoom);
  stored.Set(name);
  RoutineInt64Value new_size{size};
  RoutineInt64Value new_crc{crc};
  return CallStoreStatusRoutine(database, log, u"prupdstfile",
                                {stored.Argument(), new_size.Argument(), new_crc.Argument()});
}

bool NumberedStoreManager::UpdateStoreFileSid(Database& database, GeneralLog* log, std::u16string_view name,
                                              int64_t store_id) {
  RoutineTextBuffer stored(kNameRoom);
  stored.Set(name);
  RoutineInt64Value store{store_id};
  return CallStoreStatusRoutine(database, log, u"prupdstsid", {stored.Argument(), store.Argument()});
}

// Three endings are told apart by the status: 0 is done, the value sent in means the routine
// stopped early and is called again, anything else is an error and is reported at once. A call
// that cannot start or finish is not repeated.
bool NumberedStoreManager::SetPlaceholderReferences(Database& database, GeneralLog* log, std::u16string_view name) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prchngstfile");
  if (routine == nullptr) return false;
  RoutineTextBuffer stored(kNameRoom);
  stored.Set(name);
  RoutineTextBuffer placeholder(kNameRoom);
  placeholder.Set(kPlaceholderName);
  const std::string name_utf8 = NSquemot::ToUtf8(name);
  std::chrono::milliseconds pause = kPlaceholderFirstPause;
  for (int attempt = 1;; ++attempt) {
    // Set afresh for each attempt and sent along as the caller's own value; finding it unchanged
    // afterwards is what reveals an unfinished routine.
    int32_t status = kPlaceholderStatusUnset;
    RoutineCall call(database, log, *routine);
    if (!call.Start(&status, {stored.Argument(), placeholder.Argument()}, RoutineStatusIn::kCallers)) {
      return AbandonRoutineCall(call, database, log);
    }
    while (call.NextSet()) {
    }
    // The status is looked at only after the sets are read and the call is finished, since it is
    // not settled before.
    if (!call.Finish()) {
      ReleaseStatement(database, log);
      return false;
    }
    if (status == 0) {
      ReleaseStatement(database, log);
      return true;
    }
    if (status != kPlaceholderStatusUnset) {
      (void)database.ReportError(log, u"chngFile");
      ReleaseStatement(database, log);
      return false;
    }
    // The routine ended without finishing its work: what the connection
    // has pending is taken in, and the call runs again after a pause, a
    // bounded number of times, so a broken database cannot hold the caller
    // forever.
    (void)database.CountDiagnostics();
    ReleaseStatement(database, log);
    (void)NoteStoreMessage(log, kMsgPlaceholderStatusUnset, name_utf8.c_str());
    // Tested before the pause, so the tenth failure returns at once. Ten calls thus have nine
    // pauses, 511 ms together.
    if (attempt == kPlaceholderAttempts) return false;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

// Sends three states: true as 1, false as 0, and no value as SQL NULL.
bool NumberedStoreManager::SetStoreFilePrevent(Database& database, GeneralLog* log, std::u16string_view name,
                                               std::optional<bool> prevent) {
  RoutineTextBuffer stored(kNameRoom);
  stored.Set(name);
  unsigned char bit = prevent.value_or(false) ? 1 : 0;
  // For NULL the indicator decides and the bit's value of 0 is ignored.
  SQLLEN bit_indicator = prevent.has_value() ? SQLLEN{1} : SQLLEN{SQL_NULL_DATA};
  return CallStoreStatusRoutine(database, log, u"prsetstprev",
                                {stored.Argument(), RoutineArgument{&bit, 1, 0, &bit_indicator}});
}

// For routines that take one text and answer a status. `routine` must be a name FileStoreRoutine
// knows, otherwise the call fails.
bool NumberedStoreManager::CallProcedureWithText(Database& database, GeneralLog* log, std::u16string_view routine,
                                                 std::u16string_view text) {
  RoutineTextBuffer argument(kNameRoom);
  argument.Set(text);
  return CallStoreStatusRoutine(database, log, routine, {argument.Argument()});
}

// Works in blocks: lists files due to lose their extension, renames each on disk, then deletes its
// entry from the list. The rename comes first, so after a stop between the two the entry is listed
// again, and MoveWithoutExtension accepts the file already renamed.
bool NumberedStoreManager::ApplyExtensionRemovals(Database& main_database, GeneralLog* log) {
  const RoutineDescriptor* list_routine = FileStoreRoutine(u"prgetstext");
  if (list_routine == nullptr) return false;
  uint64_t handled = 0;
  uint64_t blocks = 0;
  for (;;) {
    struct Row {
      std::u16string name;
      int64_t store_id;
    };
    std::vector<Row> rows;
    {
      // In a scope of its own, so the listing call is over before the deletions run on the same
      // connection.
      RoutineCall call(main_database, log, *list_routine);
      if (!call.Start(nullptr, {}) || !call.NextSet()) return AbandonRoutineCall(call, main_database, log);
      RoutineTextBuffer name(kNameRoom);
      RoutineInt64Value sid;
      if (!name.Bind(main_database, log, 1) || !sid.Bind(main_database, log, 2)) {
        return AbandonRoutineCall(call, main_database, log);
      }
      while (main_database.Fetch(log)) rows.push_back({name.Text().value_or(u""), sid.OrZero()});
      if (!main_database.UnbindCols(log)) return AbandonRoutineCall(call, main_database, log);
      const bool done = call.Finish();
      ReleaseStatement(main_database, log);
      if (!done) return false;
    }
    uint64_t changed = 0;
    for (const Row& row : rows) {
      const std::string name = NSquemot::ToUtf8(row.name);
      const std::shared_ptr<NumberedFileStore> store = GetStore(row.store_id);
      // Rows skipped here or below keep their entry and are listed again, which is why the loop
      // also ends on a block that changed nothing.
      if (!store) {
        (void)NoteStoreMessage(log, kMsgStoredNameSkipped, name.c_str());
        continue;
      }
      if (!IsNumberedStoredName(row.name)) {
        (void)NoteStoreMessage(log, kMsgStoredNameNotNumbered, name.c_str());
        continue;
      }
      const int moved = MoveWithoutExtension(*store, name);
      // A file that is gone is noted, but its entry is still deleted below; otherwise it would
      // come back with each block.
      if (moved == ENOENT) {
        (void)NoteStoreMessage(log, kMsgStoredNameSkipped, name.c_str());
      } else if (moved != 0) {
        (void)NoteStoreMessage(log, kMsgExtensionMoveFailed, name.c_str());
        // Any other error stops the run. Entries finished before it stay finished, and a later run
        // takes up the rest.
        return false;
      }
      if (!CallProcedureWithText(main_database, log, u"prdelstext", row.name)) return false;
      ++changed;
    }
    ++blocks;
    // Counts the rows listed, including skipped ones, so a row that is listed twice counts twice.
    handled += rows.size();
    if (blocks % 50 == 0) (void)NoteStoreMessage(log, kMsgExtensionProgress, std::to_string(handled).c_str());
    // A block that changed nothing would come back the same.
    if (rows.size() < extension_block_rows_ || changed == 0) break;
  }
  // Logs the total unless the loop has just done so: 120 blocks log after 50, 100 and at the end,
  // 100 blocks only after 50 and 100.
  if (blocks % 50 != 0) (void)NoteStoreMessage(log, kMsgExtensionProgress, std::to_string(handled).c_str());
  return true;
}

// Answers 0 or an errno value, which the caller uses to tell a missing file from a failed move.
// Both names lie in the same folder, so the rename never moves a file to another one.
int NumberedStoreManager::MoveWithoutExtension(const NumberedFileStore& store, const std::string& name) {
  const StoreRootFolder root(NSquemot::ToUtf8(store.root()));
  if (root.fd() < 0) return errno;
  std::string leaf;
  const int parent = NSquemot::OpenParentBeneath(root.fd(), name, leaf);
  if (parent < 0) return errno;
  // Cuts at the first dot of the last path part: "a.tar.gz" becomes "a".
  const std::string bare_leaf = leaf.substr(0, leaf.find('.'));
  struct stat status {};
  int error = 0;
  if (::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Missing under its name: it lost its extension before, or it is gone.
    error = ::fstatat(parent, bare_leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : ENOENT;
  } else if (::renameat2(parent, leaf.c_str(), parent, bare_leaf.c_str(), RENAME_NOREPLACE) != 0) {
    // RENAME_NOREPLACE makes an existing file of the bare name an EEXIST error instead of
    // overwriting it. The error is saved before the close, which may change errno.
    error = errno;
  }
  ::close(parent);
  return error;
}

}  // namespace vantorel
