/*
 * Carries out one pass of the scan-files job. Execute takes the start-up hold, checks the rights,
 * opens the archive database, reads the saved progress and takes the maintenance lock before
 * RunSteps does the work. The steps share the scan table: the analysis fills it from the database
 * and the store walk, and the later steps select its rows by type and change that type once a row
 * is dealt with. The saved status decides which steps may run, and it moves on only after a step
 * has succeeded, so a stopped scan can be taken up again.
 */
#include "scheduler/scan_files_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/local_timestamp.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/store_manager.h"
#include "filestores/stored_file_names.h"
#include "filestores/user_file_records.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "scheduler/scan_files_job.h"
#include "scheduler/scan_lookup.h"
#include "scheduler/scan_table.h"
#include "scheduler/scan_walk_writes.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// Room for a name read back (260, the terminator, one more to see a cut).
constexpr std::size_t kScanReadRoom = kFileNameLimit + 2;
// The room of a name in the expired-file listing's row array.
constexpr std::size_t kScanListingNameUnits = kFileNameLimit + 1;
// The analysis count is the low half of the scheduler's files word, the
// deletion count the high half.
constexpr uint64_t kScanAnalysisCount = 1;
// Adding 1 << 32 raises the high half by one and leaves the low half as it is, so both counts
// share one atomic word.
constexpr uint64_t kScanDeletionCount = uint64_t{1} << 32;

// A null state matches nothing, so callers can pass on what the database object returns without
// testing it.
bool SqlStateIs(const char16_t* state, std::u16string_view expected) {
  return state != nullptr && std::u16string_view(state) == expected;
}

// A statement the server or the watchdog cancelled at its time-out.
bool ScanTimedOut(const Database& database) {
  // The state may have been left on the statement or on the connection, so both are looked at.
  // PlaceholderStatements uses the answer to tell a failure worth retrying from a final one.
  for (const char16_t* state : {database.statement_sqlstate(), database.connection_sqlstate()}) {
    if (SqlStateIs(state, u"57014") || SqlStateIs(state, u"HYT00") || SqlStateIs(state, u"HY008")) return true;
  }
  return false;
}

// The SQL Server "zero" time a prevent mark holds when it is cleared.
bool IsZeroTime(const SQL_TIMESTAMP_STRUCT& stamp) {
  return stamp.year == 1900 && stamp.month == 1 && stamp.day == 1 && stamp.hour == 0 && stamp.minute == 0 &&
         stamp.second == 0;
}

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using OpenDirectory = std::unique_ptr<DIR, DirectoryClose>;

// The kind of a folder entry, without following a link: a link is a file
// here, so that a link never leads the walk out of its store.
enum class EntryKind : uint8_t { kFile, kFolder, kOther };

// Some file systems do not fill in d_type, and only then is the entry looked up with fstatat. An
// entry that cannot be looked up, for instance because it has just gone, becomes kOther, which the
// walk passes over.
EntryKind KindOf(int folder, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat facts {};
    if (::fstatat(folder, entry.d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
    if (S_ISDIR(facts.st_mode)) return EntryKind::kFolder;
    return S_ISREG(facts.st_mode) || S_ISLNK(facts.st_mode) ? EntryKind::kFile : EntryKind::kOther;
  }
  if (type == DT_DIR) return EntryKind::kFolder;
  return type == DT_REG || type == DT_LNK ? EntryKind::kFile : EntryKind::kOther;
}

// A row of an expired-file listing.
struct ExpiredFile {
  int64_t store_id = 0;
  std::u16string name;
};

// A temporary file record of prgetfiles.
struct TemporaryRecord {
  std::u16string name;
  int64_t user = 0;
  int64_t written = 0;  // seconds since the epoch
  bool system = false;
};

}  // namespace

// Scan table names carry the file prefix while the stores and procedures use the name without it.
// The result is a view into `name`, so the caller must keep that string alive and unchanged while
// it uses the view.
std::optional<std::u16string_view> NumberedNameAfterPrefix(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::u16string_view stored = name.substr(prefix.size());
  if (!IsNumberedStoredName(stored)) return std::nullopt;
  return stored;
}

// Returns 0 or an errno value. The path is resolved below the store's root, and callers tell the
// cases apart by the code: ENOENT means there was nothing to remove, while EXDEV and ELOOP are
// treated as a path that would leave the store.
int RemoveStoredFile(const NumberedFileStore& store, std::u16string_view name) {
  if (!IsNumberedStoredName(name)) return EINVAL;
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(store.Path()));
  if (!root.valid()) return errno;
  std::string leaf;
  const NSquemot::OwnedDescriptor parent(NSquemot::OpenParentBeneath(root.get(), NSquemot::ToUtf8(name), leaf));
  if (!parent.valid()) return errno;
  // unlinkat removes a link itself, never what it points at.
  return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

ScanFilesRun::ScanFilesRun(ScanFilesJob& job) : job_(job) {}

// The body runs before the members are destroyed, so the maintenance lock is given back while the
// start-up hold is still in place. maintenance_held_ is set only after stores_ was found, so the
// pointer is valid here.
ScanFilesRun::~ScanFilesRun() {
  if (maintenance_held_) stores_->maintenance_lock().Unlock();
  if (marked_running_) job_.scheduler->ScanFilesRunEnded();
}

void ScanFilesRun::Note(uint32_t id, const std::string& text) { (void)job_.LogText(id, text.c_str()); }

void ScanFilesRun::Note(uint32_t id, const std::u16string& text) { Note(id, NSquemot::ToUtf8(text)); }

void ScanFilesRun::Fail(const std::string& step) { Note(kMsgScanStepFailed, step); }

// The connection stays open for the rest of the run and serves the updates made while another
// connection is busy with a listing. It is null when opening fails, and every caller has to test
// for that.
Database* ScanFilesRun::StoreDatabase() {
  if (store_db_ == nullptr && (!job_.host->OpenMainDatabase(store_db_) || store_db_ == nullptr)) return nullptr;
  return store_db_.get();
}

// Each early return leaves the clean-up to the destructor, which goes by marked_running_ and
// maintenance_held_. The checks come in order of need: past the start-up hold, the host, its file
// stores and the store manager are known to be there, and the code below uses them without testing
// again.
bool ScanFilesRun::Execute() {
  Note(kMsgScanStart, job_.name);
  if (job_.scheduler != nullptr) {
    job_.scheduler->ScanFilesRunStarted();
    marked_running_ = true;
  }
  stores_host_ = job_.host != nullptr ? job_.host->FileStores() : nullptr;
  std::shared_mutex* startup =
      stores_host_ != nullptr && stores_host_->HasAppContext() ? stores_host_->StartupLock() : nullptr;
  stores_ = stores_host_ != nullptr ? stores_host_->Stores() : nullptr;
  if (startup != nullptr && stores_ != nullptr) {
    // try_to_lock keeps the job from waiting here: when the lock is held exclusively the run ends
    // with the no-context message, just as it does without a host or without stores.
    startup_hold_ = std::shared_lock<std::shared_mutex>(*startup, std::try_to_lock);
  }
  if (!startup_hold_.owns_lock()) {
    Note(kMsgScanNoContext, std::string());
    return false;
  }
  const int rights = job_.CheckRights(kJobTypeScanFiles, nullptr);
  if (rights != kJobRightsGranted) {
    Note(rights == kJobRepeatRightMissing ? kMsgScanNoRepeatRight : kMsgScanNoRight, job_.name);
    return false;
  }
  if (!stores_host_->OpenArchiveDatabase(archive_db_) || archive_db_ == nullptr) {
    Fail("ArchDB");
    return false;
  }
  ScanTable archive(*archive_db_, &job_);
  status_ = archive.FindScan(std::nullopt, false, &status_id_);
  if (status_ == kScanLookupFailed) {
    Fail("Error");
    return false;
  }
  NSquemot::BasicLock& maintenance = stores_->maintenance_lock();
  // With wait-for-lock the run blocks until the lock is free; otherwise a lock held elsewhere ends
  // the pass at once with a message.
  if (job_.wait_for_lock()) {
    maintenance.Lock();
  } else if (!maintenance.TryLock()) {
    Note(kMsgScanLockHeld, std::string());
    return false;
  }
  maintenance_held_ = true;
  // On failure maintenance_held_ stays true, and the destructor unlocks.
  if (!RunSteps(archive)) return false;
  maintenance.Unlock();
  // Cleared right after the unlock, or the destructor would unlock a second time.
  maintenance_held_ = false;
  Note(kMsgScanFinished, std::string());
  return true;
}

// status_ follows the table: it changes only when the write succeeded, so the checks of later
// steps never go by a status that was not saved. `step` is the text reported on failure.
bool ScanFilesRun::SetStatus(ScanTable& archive, int64_t status, const char* step) {
  if (archive.SetScanStatus(status_id_, status)) {
    status_ = status;
    return true;
  }
  Fail(step);
  return false;
}

// The order matters, since each step looks at the status the one before it left. A step whose
// status does not fit is skipped with a message and does not fail the run, while a step that fails
// ends it and leaves the status where it was.
bool ScanFilesRun::RunSteps(ScanTable& archive) {
  const std::shared_ptr<const std::u16string> prefix = stores_->FilePrefix();
  if (prefix != nullptr) prefix_ = *prefix;
  JobRunCounters* counters = job_.scheduler != nullptr ? &job_.scheduler->run_counters() : nullptr;
  // Temporary files are handled directly only when no analysis or deletion is asked for. Otherwise
  // CollectFilesInDatabase marks the expired ones in the scan table, and the deletion step removes
  // their files.
  if (job_.Has(kScanModeTemp) && !job_.Has(kScanModeTest | kScanModeDelete | kScanModeScan)) {
    Note(kMsgScanTempStart, std::string());
    uint64_t count = 0;
    if (!DeleteExpiredFiles(u"prgetsttfile", u"prdelsttfile", job_.temp_threshold(), count)) return false;
    Note(kMsgScanTempDone, std::to_string(count));
  }
  if (job_.Has(kScanModeOpt)) {
    Note(kMsgScanOptimizedStart, std::string());
    uint64_t count = 0;
    if (!DeleteExpiredFiles(u"prgetstdfile", u"prdelstfile", job_.opt_threshold(), count)) return false;
    Note(kMsgScanOptimizedDone, std::to_string(count));
  }
  // Test starts a new analysis whatever the status. Scan does so only when none is complete or
  // when the last scan got through its deletion; at status 1, 2 or 3 it keeps the existing
  // analysis and goes on with the later steps.
  if (job_.Has(kScanModeTest) || (job_.Has(kScanModeScan) && (status_ < kScanFound || status_ == kScanExpired))) {
    if (counters != nullptr) counters->files_word.fetch_add(kScanAnalysisCount, std::memory_order_relaxed);
    // Fetched once, before collecting, and used for both the database side and the walk. Both
    // leave out names that do not sort before it; with two different bounds a file could be seen
    // on one side only and be taken for missing or unreferenced.
    const std::u16string bound = stores_->ScanBound();
    Note(kMsgScanAnalysisStart, std::string());
    // The status row is read again after collecting, which also refreshes status_id_ for the
    // SetStatus calls below. Anything but the collected status counts as a failure.
    if (!CollectFilesInDatabase(archive, bound) ||
        (status_ = archive.FindScan(std::nullopt, false, &status_id_)) != kScanReferenced) {
      Fail("FilesInDB");
      return false;
    }
    // Both objects serve all stores, so a name met in a second store is recognised as found again.
    // Each store's walk ends with a Flush, which must succeed before the status can say that the
    // analysis is done.
    ScanWalkWrites writes(archive);
    ScanLookup lookup(archive);
    for (const std::shared_ptr<NumberedFileStore>& store : stores_->LoadedStores()) {
      // The root as configured; only what lies below it is walked without
      // following links.
      const int folder = ::open(store->Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // The walk builds names with the prefix in front, because the rows collected from the
      // database are keyed that way.
      std::u16string name = prefix_;
      if (folder < 0 || !ScanStoreDirectory(lookup, writes, folder, name, bound) || !writes.Flush()) {
        Note(kMsgScanStepFailed, store->Path());
        return false;
      }
    }
    if (!SetStatus(archive, kScanFound, "SetStatus FilesInFS")) return false;
    Note(kMsgScanAnalysisDone, std::string());
  }
  if (job_.Has(kScanModePlaceHolder)) {
    // Only a fresh analysis will do: rows still marked referenced are then the files that no store
    // had.
    if (status_ == kScanFound) {
      Note(kMsgScanPlaceholderStart, std::string());
      if (!ReplaceMissingWithPlaceholder(archive)) {
        Fail("PlaceHolder");
        return false;
      }
      if (!SetStatus(archive, kScanUnreferenced, "PlaceHolder")) return false;
      Note(kMsgScanPlaceholderDone, std::string());
    } else {
      Note(kMsgScanPlaceholderSkipped, std::string());
    }
  }
  if (job_.Has(kScanModeCross)) {
    // The placeholder step is optional, so the cross check accepts the status before it as well as
    // the one after it.
    if (status_ == kScanFound || status_ == kScanUnreferenced) {
      Note(kMsgScanCrossStart, std::string());
      if (!CrossCheck(archive)) {
        Fail("Cross");
        return false;
      }
      if (!SetStatus(archive, kScanDeleted, "Cross")) return false;
      Note(kMsgScanCrossDone, std::string());
    } else {
      Note(kMsgScanCrossSkipped, std::string());
    }
  }
  if (job_.Has(kScanModeDelete)) {
    if (counters != nullptr) counters->files_word.fetch_add(kScanDeletionCount, std::memory_order_relaxed);
    // Both the placeholder step and the cross check may have been left out, so any status from
    // analysed to cross-checked is enough. Before the analysis is complete, a file not yet looked
    // up could not be told from an unreferenced one.
    if (status_ >= kScanFound && status_ <= kScanDeleted) {
      Note(kMsgScanDeletionStart, std::string());
      if (!DeleteScannedFiles(archive, kScanUnreferenced) ||
          (job_.Has(kScanModeTemp) && !DeleteScannedFiles(archive, kScanExpired))) {
        Fail("DelFiles");
        return false;
      }
      // This status closes the scan: the next run with the scan mode sees it and starts a new
      // analysis.
      if (!SetStatus(archive, kScanExpired, "SetStatus Deleted")) return false;
      Note(kMsgScanDeletionDone, std::string());
    } else {
      Note(kMsgScanDeletionSkipped, std::string());
    }
  }
  return true;
}

// Runs `listing` with a time limit, then for each file it names removes the file and calls
// `remover` for its record. `count` is the number of records removed and stays meaningful when the
// result is false, since it grows one by one.
bool ScanFilesRun::DeleteExpiredFiles(std::u16string_view listing, std::u16string_view remover, uint32_t threshold,
                                      uint64_t& count) {
  count = 0;
  std::unique_ptr<ServerDatabase> main;
  if (!job_.host->OpenMainDatabase(main) || main == nullptr) {
    Fail("DB");
    return false;
  }
  const RoutineDescriptor* list_routine = FileStoreRoutine(listing);
  const RoutineDescriptor* remove_routine = FileStoreRoutine(remover);
  if (list_routine == nullptr || remove_routine == nullptr) {
    Fail(NSquemot::ToUtf8(listing));
    return false;
  }
  // The rows come a block at a time into column arrays and are collected
  // before anything is deleted, since the listing keeps its cursor open.
  std::vector<ExpiredFile> expired;
  expired.reserve(kScanCollectedStart);
  {
    // The limit is a local time, `threshold` seconds before now: 86400 gives the moment one day
    // ago.
    SQL_TIMESTAMP_STRUCT limit = LocalTimestampOf(job_.host->Now() - static_cast<int64_t>(threshold));
    SQLLEN limit_indicator = sizeof limit;
    std::vector<int64_t> store_ids(kScanListingBlock);
    std::vector<SQLLEN> store_indicators(kScanListingBlock);
    std::vector<char16_t> names(kScanListingBlock * kScanListingNameUnits);
    std::vector<SQLLEN> name_indicators(kScanListingBlock);
    std::vector<SQLUSMALLINT> row_status(kScanListingBlock);
    int32_t status = 0;
    RoutineCall call(*main, &job_, *list_routine);
    // The row count and the column bindings are set after NextSet, when the result set is the
    // current one, and before the first fetch, which writes straight into these arrays.
    bool listed = call.Start(&status, {{&limit, 0, kTimestampParameterSize, &limit_indicator, SQL_TYPE_TIMESTAMP,
                                        kTimestampParameterDigits}}) &&
                  call.NextSet() && main->SetRowCount(&job_, kScanListingBlock) &&
                  main->BindCol(&job_, 1, SQL_C_SBIGINT, store_ids.data(), sizeof(int64_t), store_indicators.data()) &&
                  main->BindCol(&job_, 2, SQL_C_WCHAR, names.data(),
                                static_cast<int32_t>(kScanListingNameUnits * sizeof(char16_t)), name_indicators.data());
    bool bad_row = false;
    while (listed && !bad_row) {
      SQLULEN fetched = 0;
      // No further rows answers false without a report.
      if (!main->EFetch(&job_, 0, &fetched, row_status.data()) || fetched == 0) break;
      // The second condition keeps the index inside the arrays whatever count the driver reports.
      for (SQLULEN row = 0; row < fetched && row < kScanListingBlock; ++row) {
        // Anything but plain success is refused, including success with information, which is how
        // ODBC reports a cut-off name. One such row stops the whole step before a single file is
        // deleted.
        if (row_status[row] != SQL_ROW_SUCCESS) {
          Note(kMsgScanStepFailed, std::to_string(row_status[row]));
          bad_row = true;
          break;
        }
        // The names lie one after another at a fixed width: with 261 units for each, row 2 starts
        // at unit 522.
        const char16_t* name = names.data() + row * kScanListingNameUnits;
        expired.push_back({store_indicators[row] == SQL_NULL_DATA ? 0 : store_ids[row],
                           name_indicators[row] == SQL_NULL_DATA
                               ? std::u16string()
                               : std::u16string(name, std::char_traits<char16_t>::length(name))});
      }
    }
    // `listed` stands last in both lines so that the clean-up is attempted even after a failed
    // start. The row count goes back to 1 because the same connection next runs the remover.
    listed = main->SetRowCount(&job_, 1) && main->UnbindCols(&job_) && listed;
    listed = call.Finish() && listed;
    ReleaseStatement(*main, &job_);
    // The row has been reported already, so no second message is written.
    if (bad_row) return false;
    if (!listed || status != 0) {
      Fail(NSquemot::ToUtf8(listing));
      return false;
    }
  }
  for (const ExpiredFile& file : expired) {
    // A name without the numbered layout never becomes a path, and its
    // record is left for a look by hand.
    if (!IsNumberedStoredName(file.name)) {
      Note(kMsgScanNotDeleted, file.name);
      continue;
    }
    const std::shared_ptr<NumberedFileStore> store = stores_->GetStore(file.store_id);
    if (store == nullptr) {
      // The file stays on disk; its record goes all the same.
      Note(kMsgScanStoreNotLoaded, file.name);
    } else {
      (void)RemoveStoredFile(*store, file.name);
    }
    RoutineTextBuffer name(kScanReadRoom);
    name.Set(file.name);
    int32_t status = 0;
    if (!CallRoutineOnce(*main, &job_, *remove_routine, {name.Argument()}, status)) {
      Fail(NSquemot::ToUtf8(remover));
      return false;
    }
    if (status != 0) {
      Note(kMsgScanRemoverFailed, file.name);
      return false;
    }
    // Counted only once the record is gone. A halt returns false, and the files not yet reached
    // keep their records, so a later run lists them again.
    ++count;
    if (stores_host_->IsHalting()) return false;
  }
  return true;
}

// Fills the scan table with the names the database knows: FillScan first, then the temporary file
// records one by one. These enter as referenced, or as expired when the temp mode is on and they
// are too old. A halt or any failure leaves the status row unadvanced, and RunSteps stops.
bool ScanFilesRun::CollectFilesInDatabase(ScanTable& archive, const std::u16string& bound) {
  std::unique_ptr<ServerDatabase> main;
  if (!job_.host->OpenMainDatabase(main) || main == nullptr) return false;
  int32_t status = 0;
  if (!archive.FillScan(bound, status)) return false;
  if (status != 0) {
    Note(kMsgScanFillFailed, std::to_string(status));
    return false;
  }
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetfiles");
  if (routine == nullptr) return false;
  // The records are read whole first: deleting an expired one needs the
  // connection the listing holds.
  std::vector<TemporaryRecord> records;
  {
    RoutineCall call(*main, &job_, *routine);
    RoutineTextBuffer name(kScanReadRoom);
    RoutineInt64Value user;
    SQL_TIMESTAMP_STRUCT written{};
    SQLLEN written_indicator = 0;
    unsigned char system = 0;
    SQLLEN system_indicator = 0;
    if (!call.Start(nullptr, {}) || !call.NextSet() || !name.Bind(*main, &job_, 1) || !user.Bind(*main, &job_, 2) ||
        !main->BindCol(&job_, 3, SQL_C_TYPE_TIMESTAMP, &written, sizeof written, &written_indicator) ||
        !main->BindCol(&job_, 4, SQL_C_BIT, &system, 1, &system_indicator)) {
      return AbandonRoutineCall(call, *main, &job_);
    }
    while (main->Fetch(&job_)) {
      // A NULL time becomes 0, the epoch, which makes the record look decades old; with the temp
      // mode and the default threshold it counts as expired.
      records.push_back({name.Text().value_or(u""), user.OrZero(),
                         written_indicator == SQL_NULL_DATA ? 0 : SecondsOfLocalTimestamp(written),
                         system_indicator != SQL_NULL_DATA && system != 0});
    }
    const bool done = main->UnbindCols(&job_) && call.Finish();
    ReleaseStatement(*main, &job_);
    if (!done) return false;
  }
  const int64_t now = job_.host->Now();
  std::u16string full;
  for (const TemporaryRecord& record : records) {
    full = prefix_;
    full += record.name;
    // The comparison needs the prefix in front, as in the walk, since the bound is compared with
    // whole scan names.
    if (!(full < bound)) continue;
    int64_t type = kScanReferenced;
    if (job_.Has(kScanModeTemp)) {
      const int64_t limit = record.system ? kScanSystemRecordAge : static_cast<int64_t>(job_.temp_threshold());
      // System records have an age limit of their own, others the job's threshold. The test is
      // strict: with 7776000, a record exactly that many seconds old stays and one a second older
      // expires. The database record is deleted here, but its row is still added as expired, which
      // is what lets DeleteScannedFiles find the file later.
      if (now - record.written > limit) {
        type = kScanExpired;
        bool removed = false;
        if (!CallDeleteFileRecord(*main, &job_, record.name, record.user, removed)) return false;
      }
    }
    if (!archive.AddScanRow(full, type)) return false;
    if (stores_host_->IsHalting()) return false;
  }
  return true;
}

// Moves a name one step on: unknown becomes unreferenced, referenced becomes found, and found
// becomes found again, meaning that a second store holds it too. Other types stay as they are, so
// an expired file is not turned back into a found one.
bool ScanFilesRun::ScanStoreFile(ScanLookup& lookup, ScanWalkWrites& writes, const std::u16string& name) {
  switch (lookup.Find(name)) {
    case kScanLookupFailed:
      return false;
    case kScanNone:
      return writes.Add(name, kScanUnreferenced);
    case kScanReferenced:
      return writes.Change(name, kScanFound);
    case kScanFound:
      return writes.Change(name, kScanFoundAgain);
    default:
      return true;
  }
}

// Takes over `folder` and closes it on every path, so the caller must not. `name` comes in as the
// prefix and path of this folder and is one buffer shared by all levels of the recursion; it may
// come back longer, and the caller cuts it again.
bool ScanFilesRun::ScanStoreDirectory(ScanLookup& lookup, ScanWalkWrites& writes, int folder, std::u16string& name,
                                      const std::u16string& bound) {
  OpenDirectory directory(::fdopendir(folder));
  if (directory == nullptr) {
    ::close(folder);
    return false;
  }
  const int descriptor = ::dirfd(directory.get());
  // The length of this folder's own part, to which the name is cut before each entry is appended.
  const std::size_t length = name.size();
  for (;;) {
    if (stores_host_->IsHalting()) return false;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) return errno == 0;
    // Hidden entries (the save journal's folder among them) are not files
    // of the store.
    if (entry->d_name[0] == '.') continue;
    const EntryKind kind = KindOf(descriptor, *entry);
    if (kind == EntryKind::kOther) continue;
    name.resize(length);
    name += NSquemot::ToUtf16(entry->d_name);
    if (kind == EntryKind::kFolder) {
      name += u'/';
      // A folder whose names all sort after the bound holds nothing to scan.
      if (bound.compare(0, name.size(), name) < 0) continue;
      // O_NOFOLLOW also covers an entry that was a folder when it was read and has become a link
      // since: the open fails and the walk stops with an error.
      const int child = ::openat(descriptor, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !ScanStoreDirectory(lookup, writes, child, name, bound)) return false;
    } else if (name < bound) {
      if (!ScanStoreFile(lookup, writes, name)) return false;
    }
  }
}

// The statements run one after another, each only if those before it succeeded, with no
// transaction around them here. A retry therefore starts again from the first one, and all of them
// must bear being repeated.
bool ScanFilesRun::PlaceholderStatements(Database& main, Database& archive, const std::u16string& name,
                                         std::u16string_view stored, bool& timed_out) {
  timed_out = false;
  ScanTable table(archive, &job_);
  // The statements in their order, each with the connection it runs on.
  const bool main_done = stores_->SetPlaceholderReferences(main, &job_, stored);
  const bool archive_done = main_done && stores_->SetPlaceholderReferences(archive, &job_, stored) &&
                            table.SetScanType(name, kScanPlaceholder);
  if (archive_done && stores_->CallProcedureWithText(main, &job_, u"prmdelstfile", stored)) return true;
  // The middle pair ran on the archive connection, the first and the last statement on the main
  // one. The SQL state has to be read from the connection that failed.
  Database& failed = main_done && !archive_done ? archive : main;
  // A timed-out statement is worth another try only while the connection still stands; a lost
  // connection is a final failure.
  timed_out = failed.IsConnected() && ScanTimedOut(failed);
  return false;
}

// Goes through the rows still marked referenced, which after the walk are files missing from the
// stores. The listing keeps the archive connection busy, so the changes go through two further
// connections. Each finished row changes its type, so a run that takes over after a stop does not
// select it again.
bool ScanFilesRun::ReplaceMissingWithPlaceholder(ScanTable& archive) {
  std::unique_ptr<ServerDatabase> second_archive;
  std::unique_ptr<ServerDatabase> main;
  if (!stores_host_->OpenArchiveDatabase(second_archive) || second_archive == nullptr ||
      !job_.host->OpenMainDatabase(main) || main == nullptr) {
    return false;
  }
  // Both connections get the job's query time-out, which is what ends a blocked statement and
  // leads to the retry below, and, unless the pre_sql2008 flag is set, a low deadlock priority.
  for (ServerDatabase* database : {main.get(), second_archive.get()}) {
    if (!database->SetTimeout(&job_, job_.query_timeout())) {
      Fail("SetTimeout");
      return false;
    }
    if (!job_.host->Settings().Flag(flag::pre_sql2008) && !database->SetLowDeadlockPriority(&job_)) {
      Fail("MakeVictim");
      return false;
    }
  }
  const RoutineDescriptor* routine = FileStoreRoutine(u"prselscan");
  if (routine == nullptr) return false;
  Database& listing = archive.database();
  RoutineInt64Value type{kScanReferenced};
  RoutineTextBuffer name(kScanReadRoom);
  int32_t status = 0;
  RoutineCall call(listing, &job_, *routine);
  if (!call.Start(&status, {type.Argument()}) || !call.NextSet() || !name.Bind(listing, &job_, 1)) {
    return AbandonRoutineCall(call, listing, &job_);
  }
  bool ok = true;
  while (ok && listing.Fetch(&job_)) {
    const std::u16string scan_name = name.Text().value_or(u"");
    // substr below needs a name at least as long as the prefix. A name that does not carry it is
    // reported and left alone.
    if (scan_name.size() < prefix_.size() || scan_name.compare(0, prefix_.size(), prefix_) != 0) {
      Note(kMsgScanNotDeleted, scan_name);
      continue;
    }
    const std::u16string_view stored = std::u16string_view(scan_name).substr(prefix_.size());
    int64_t pause_ms = kScanFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
      bool timed_out = false;
      if (PlaceholderStatements(*main, *second_archive, scan_name, stored, timed_out)) break;
      // Only a time-out is tried again, and only up to the fixed number of attempts; any other
      // failure ends the step at once.
      if (!timed_out || attempt == kScanPlaceholderAttempts) {
        ok = false;
        break;
      }
      Note(kMsgScanTimedOut, scan_name);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      // The pause doubles with each try, so p is followed by 2p and 4p, until it reaches the cap.
      pause_ms = std::min(pause_ms * 2, kScanPauseCapMs);
    }
    if (ok && stores_host_->IsHalting()) ok = false;
  }
  // The call is finished even after a failure, to free the connection. `status` is looked at only
  // after that, since ODBC may deliver output parameters only once the results are used up.
  const bool finished = listing.UnbindCols(&job_) && call.Finish();
  ReleaseStatement(listing, &job_);
  if (!ok || !finished) return false;
  if (status != 0) {
    Note(kMsgScanPlaceholderSelectFailed, std::to_string(status));
    return false;
  }
  return true;
}

// A missing file is no error: the result is true and `found` stays false, so the caller can look
// in another store. False means that the file could not be judged or that its record could not be
// corrected.
bool ScanFilesRun::CheckStoredFile(int64_t store_id, const std::u16string& name, int64_t size, int64_t crc,
                                   bool& found) {
  found = false;
  if (!reader_) reader_.emplace(*stores_);
  const bool every_crc = job_.Has(kScanModeTestCrc);
  std::shared_ptr<NumberedFileStore> store;
  if (!every_crc) {
    store = stores_->GetStore(store_id);
    if (store == nullptr) {
      Note(kMsgScanStoreNotLoaded, std::to_string(store_id));
      return false;
    }
  }
  const std::u16string shown = store != nullptr ? store->FullPathOf(name) : name;
  StoredFile file;
  const StoredFileState state = reader_->Open(store_id, name, file);
  if (state == StoredFileState::kMissing) return true;
  if (state != StoredFileState::kOpen) {
    Note(kMsgScanUnreadable, shown);
    return false;
  }
  found = true;
  // Without the CRC mode an equal size is enough and the file is not read. A recorded size of 100
  // against 120 on disk goes on to compute the CRC, since the new record needs both values.
  if (!every_crc && file.size() == size) return true;
  int64_t actual_crc = 0;
  if (!reader_->Crc(file, actual_crc)) {
    Note(kMsgScanUnreadable, shown);
    return false;
  }
  // This can hold only in the CRC mode, because otherwise the sizes are known to differ by now.
  if (file.size() == size && actual_crc == crc) return true;
  Database* database = StoreDatabase();
  if (database == nullptr || !stores_->UpdateStoreFile(*database, &job_, name, file.size(), actual_crc)) {
    Note(kMsgScanUpdateFailed, name);
    return false;
  }
  return true;
}

// Checks one stored file record against the scan table and the disk, and puts right its store,
// size, CRC and prevent mark. Cases that are only odd, such as a name the walk did not find, are
// reported and give true, so that the listing goes on; false stops the cross check.
bool ScanFilesRun::CrossCheckRow(ScanTable& archive, const std::u16string& name, int64_t store_id, int64_t size,
                                 int64_t crc, bool prevent_zero) {
  std::u16string key = prefix_;
  // The scan table is searched by the stem of the name, or by the whole name when the settings say
  // that files have no extension.
  key += job_.host->Settings().Flag(flag::no_file_extension)
             ? name
             : std::u16string(std::u16string_view(name).substr(0, kStoredNameStem));
  const int64_t type = archive.FindScan(key, true);
  if (type == kScanLookupFailed) return false;
  if (type != kScanFound && type != kScanFoundAgain) {
    Note(kMsgScanNotFound, name);
    return true;
  }
  if (!IsNumberedStoredName(name)) {
    Note(kMsgScanNotDeleted, name);
    return true;
  }
  bool found = false;
  if (!CheckStoredFile(store_id, name, size, crc, found)) return false;
  int64_t holder = store_id;
  if (!found) {
    // The recorded store did not have the file, so the others are tried in turn. The first one
    // that has it becomes the store on record, and CheckStoredFile has by then corrected size and
    // CRC as well.
    for (const std::shared_ptr<NumberedFileStore>& store : stores_->LoadedStores()) {
      if (store->Id() == store_id) continue;
      if (!CheckStoredFile(store->Id(), name, size, crc, found)) return false;
      if (!found) continue;
      Database* database = StoreDatabase();
      if (database == nullptr || !stores_->UpdateStoreFileSid(*database, &job_, name, store->Id())) {
        Note(kMsgScanMoveFailed, name);
        return false;
      }
      holder = store->Id();
      break;
    }
    if (!found) {
      Note(kMsgScanInNoStore, name);
      return true;
    }
  }
  // The zero time is replaced by no time at all.
  if (prevent_zero) {
    Database* database = StoreDatabase();
    if (database == nullptr || !stores_->SetStoreFilePrevent(*database, &job_, name, std::nullopt)) {
      Note(kMsgScanPreventFailed, name);
      return false;
    }
  }
  // The walk met this name in more than one store. The copy in `holder`, which was just opened
  // there, is kept and the others are removed, so this must come after the holder is settled. A
  // store without the file answers ENOENT, which is fine.
  if (type == kScanFoundAgain) {
    for (const std::shared_ptr<NumberedFileStore>& store : stores_->LoadedStores()) {
      if (store->Id() == holder) continue;
      const int error = RemoveStoredFile(*store, name);
      if (error != 0 && error != ENOENT) {
        Note(kMsgScanNotDeleted, store->FullPathOf(name));
        return false;
      }
    }
  }
  return true;
}

// Runs every row of the listing through CrossCheckRow. The listing occupies its own main
// connection, so the updates go through StoreDatabase and the lookups through the archive
// connection.
bool ScanFilesRun::CrossCheck(ScanTable& archive) {
  std::u16string last;
  if (!archive.GetLastScanName(last)) {
    Note(kMsgScanLastNameFailed, std::string());
    return false;
  }
  // A last name no longer than the prefix names no file, so there is nothing to check and the step
  // succeeds.
  if (last.size() <= prefix_.size()) return true;
  // Cut to the prefix and one stem, then freed of the prefix, since the listing is given a stored
  // name and not a scan name.
  last.resize(std::min(last.size(), prefix_.size() + kStoredNameStem));
  const std::u16string stored_last = last.substr(prefix_.size());
  std::unique_ptr<ServerDatabase> main;
  if (!job_.host->OpenMainDatabase(main) || main == nullptr) return false;
  const RoutineDescriptor* routine = FileStoreRoutine(u"prgetstallf");
  if (routine == nullptr) return false;
  RoutineTextBuffer argument(kScanReadRoom);
  argument.Set(stored_last);
  RoutineTextBuffer name(kScanReadRoom);
  RoutineInt64Value store_id;
  RoutineInt64Value size;
  RoutineInt64Value crc;
  SQL_TIMESTAMP_STRUCT prevent{};
  SQLLEN prevent_indicator = 0;
  RoutineCall call(*main, &job_, *routine);
  if (!call.Start(nullptr, {argument.Argument()}) || !call.NextSet() || !name.Bind(*main, &job_, 1) ||
      !store_id.Bind(*main, &job_, 2) || !size.Bind(*main, &job_, 3) || !crc.Bind(*main, &job_, 4) ||
      !main->BindCol(&job_, 6, SQL_C_TYPE_TIMESTAMP, &prevent, sizeof prevent, &prevent_indicator)) {
    return AbandonRoutineCall(call, *main, &job_);
  }
  bool ok = true;
  while (ok && main->Fetch(&job_)) {
    // A NULL mark is already clear; only the zero time asks for a change.
    ok = CrossCheckRow(archive, name.Text().value_or(u""), store_id.OrZero(), size.OrZero(), crc.OrZero(),
                       prevent_indicator != SQL_NULL_DATA && IsZeroTime(prevent));
    if (ok && stores_host_->IsHalting()) ok = false;
  }
  const bool finished = main->UnbindCols(&job_) && call.Finish();
  ReleaseStatement(*main, &job_);
  return ok && finished;
}

// Removes the files of all rows of `type` from every loaded store and moves each row on to the
// next type. It runs for unreferenced rows and, with the temp mode, a second time for expired
// ones.
bool ScanFilesRun::DeleteScannedFiles(ScanTable& archive, int64_t type) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prselscan");
  if (routine == nullptr) return false;
  std::unique_ptr<ServerDatabase> second_archive;
  if (!stores_host_->OpenArchiveDatabase(second_archive) || second_archive == nullptr) return false;
  Database* main = StoreDatabase();
  if (main == nullptr) return false;
  // The type changes need a second archive connection, because the first one holds the cursor of
  // the listing.
  ScanTable marks(*second_archive, &job_);
  Database& listing = archive.database();
  RoutineInt64Value selected{type};
  RoutineTextBuffer name(kScanReadRoom);
  int32_t status = 0;
  RoutineCall call(listing, &job_, *routine);
  if (!call.Start(&status, {selected.Argument()}) || !call.NextSet() || !name.Bind(listing, &job_, 1)) {
    return AbandonRoutineCall(call, listing, &job_);
  }
  bool ok = true;
  while (ok && listing.Fetch(&job_)) {
    const std::u16string scan_name = name.Text().value_or(u"");
    // The view points into scan_name, which lives until the end of this turn of the loop. A name
    // without the numbered layout is reported and its file is not touched.
    const std::optional<std::u16string_view> stored = NumberedNameAfterPrefix(scan_name, prefix_);
    if (!stored) {
      Note(kMsgScanNotDeleted, scan_name);
      continue;
    }
    for (const std::shared_ptr<NumberedFileStore>& store : stores_->LoadedStores()) {
      const int error = RemoveStoredFile(*store, *stored);
      if (error == 0 || error == ENOENT) continue;
      Note(kMsgScanNotDeleted, store->FullPathOf(*stored));
      // A path that would leave the store is refused and passed over; any
      // other failure leaves a file that should have gone.
      if (error != EXDEV && error != ELOOP) ok = false;
    }
    // The row is marked only after all stores were tried without a real failure. Type 2 becomes 3
    // and type 4 becomes 5, so a repeated run selects only what is left; after a failure the row
    // keeps its type and comes up again.
    ok = ok && marks.SetScanType(scan_name, type + 1) &&
         stores_->CallProcedureWithText(*main, &job_, u"prmdelstfile", *stored);
    if (ok && stores_host_->IsHalting()) ok = false;
  }
  const bool finished = listing.UnbindCols(&job_) && call.Finish();
  ReleaseStatement(listing, &job_);
  if (!ok || !finished) return false;
  if (status != 0) {
    Note(kMsgScanSelectFailed, std::to_string(status));
    return false;
  }
  return true;
}

}  // namespace vantorel
