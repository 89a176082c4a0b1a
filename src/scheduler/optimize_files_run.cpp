/*
 * Carries out one run of the optimize-files job. Run checks the context and the rights, Prepare
 * opens the connections and takes the maintenance lock, and RescanSizes brings recorded sizes up
 * to date before OptimizeRows reads the file list. HandleRow compares each new file with the
 * candidates of its group, and ChangeReferences redirects the references of a duplicate. The steps
 * share `status_`: the row loop goes on only while it is kRunning, so setting it is how a deeper
 * step ends the run.
 */
#include "scheduler/optimize_files_run.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/store_manager.h"
#include "filestores/stored_file_names.h"
#include "foundation/text/utf.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/job_host.h"
#include "scheduler/optimize_files_job.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgOptimizeNameNotNumbered = 1000909;
constexpr uint32_t kMsgOptimizeNoStatus = 1000144;
// The status sent to prchngstfile: still there after the call, the routine
// ended without finishing its work.
constexpr auto kOptimizeStatusUnset = static_cast<int32_t>(0xCCCCCCCCU);
// Room for a stored name (260, the terminator, one more to see a cut).
constexpr std::size_t kOptimizeNameRoom = kFileNameLimit + 2;

// Tests for null first, since building a string view from a null pointer is undefined.
bool SqlStateIs(const char16_t* state, std::u16string_view expected) {
  return state != nullptr && std::u16string_view(state) == expected;
}

// A statement the server cancelled at its time-out.
bool OptimizeTimedOut(const Database& database) {
  // The state may have been left on the statement or on the connection, so both are looked at.
  // 57014 is PostgreSQL's cancelled query; HYT00 and HY008 are ODBC's time-out and cancelled
  // operation.
  for (const char16_t* state : {database.statement_sqlstate(), database.connection_sqlstate()}) {
    if (SqlStateIs(state, u"57014") || SqlStateIs(state, u"HYT00") || SqlStateIs(state, u"HY008")) return true;
  }
  return false;
}

// A statement chosen as the victim of a deadlock (or a serialization
// failure, which asks for the same repetition).
bool OptimizeDeadlockVictim(const Database& database) {
  // 40P01 is PostgreSQL's deadlock state and 40001 the standard serialization failure.
  for (const char16_t* state : {database.statement_sqlstate(), database.connection_sqlstate()}) {
    if (SqlStateIs(state, u"40P01") || SqlStateIs(state, u"40001")) return true;
  }
  return false;
}

}  // namespace

OptimizeFilesRun::OptimizeFilesRun(OptimizeFilesJob& job) : job_(job) {}

// Covers the return from Run after Prepare took the lock but RescanSizes failed. The normal path
// unlocks earlier and clears the flag, so the lock is not released twice.
OptimizeFilesRun::~OptimizeFilesRun() {
  if (maintenance_held_) stores_->maintenance_lock().Unlock();
}

void OptimizeFilesRun::Note(uint32_t id, const std::string& text) { (void)job_.LogText(id, text.c_str()); }

void OptimizeFilesRun::Note(uint32_t id, const std::u16string& text) { Note(id, NSquemot::ToUtf8(text)); }

// Logs the step and sets the status that stops the row loop; callers still have to return by
// themselves.
void OptimizeFilesRun::Fail(const char* step) {
  Note(kMsgOptimizeStepFailed, std::string(step));
  status_ = Status::kFailed;
}

bool OptimizeFilesRun::TimeIsUp() const {
  // A maximum of 0 means no limit. With a start at 1000 and a maximum of 60, time is up from 1060
  // on.
  return job_.max_runtime() != 0 && job_.host->Now() - start_ >= static_cast<int64_t>(job_.max_runtime());
}

bool OptimizeFilesRun::Run() {
  Note(kMsgOptimizeStart, job_.name);
  stores_host_ = job_.host != nullptr ? job_.host->FileStores() : nullptr;
  std::shared_mutex* startup =
      stores_host_ != nullptr && stores_host_->HasAppContext() ? stores_host_->StartupLock() : nullptr;
  stores_ = stores_host_ != nullptr ? stores_host_->Stores() : nullptr;
  if (startup == nullptr || stores_ == nullptr) {
    Note(kMsgOptimizeNoContext, std::string());
    return false;
  }
  // The lock is only tried, so the job gives up instead of waiting while another thread holds it
  // exclusively.
  startup_hold_ = std::shared_lock<std::shared_mutex>(*startup, std::try_to_lock);
  if (!startup_hold_.owns_lock()) {
    Note(kMsgOptimizeNoContext, std::string());
    return false;
  }
  if (job_.CheckRights(kJobTypeOptimizeFiles, nullptr) != kJobRightsGranted) {
    Note(kMsgOptimizeNoRight, job_.name);
    return false;
  }
  check_every_crc_ = (job_.host->Settings().file_crc_behaviour & kFileCrcOpt) != 0;
  start_ = job_.host->Now();
  if (!Prepare() || !RescanSizes()) return false;
  reader_.emplace(*stores_);
  OptimizeRows();
  candidates_.clear();
  if (maintenance_held_) {
    stores_->maintenance_lock().Unlock();
    maintenance_held_ = false;
  }
  // References may have changed before a failure too.
  if (job_.delete_caches() && stores_host_->IsRunning()) stores_host_->ClearCaches();
  // Still running here means that the row loop ended without a failure or a time stop.
  if (status_ == Status::kRunning) status_ = Status::kFinished;
  if (status_ == Status::kFailed) return false;
  Note(status_ == Status::kStoppedByTime ? kMsgOptimizeStoppedByTime : kMsgOptimizeFinished, std::to_string(handled_));
  return true;
}

bool OptimizeFilesRun::Prepare() {
  // The connections are separate because the file list stays open on `in_db_` during the whole row
  // loop, while other statements change references and records.
  if (!job_.host->OpenMainDatabase(in_db_) || in_db_ == nullptr) {
    Fail("InDB");
    return false;
  }
  if (!job_.host->OpenMainDatabase(out_db_) || out_db_ == nullptr) {
    Fail("OutDB");
    return false;
  }
  if (!stores_host_->OpenArchiveDatabase(archive_db_) || archive_db_ == nullptr) {
    Fail("ArchDB");
    return false;
  }
  // The statement watchdog bounds every call on the two connections that
  // change references.
  if (!out_db_->SetTimeout(&job_, job_.query_timeout()) || !archive_db_->SetTimeout(&job_, job_.query_timeout())) {
    Fail("SetTimeout");
    return false;
  }
  // With low deadlock priority the server prefers this run as the victim over other work;
  // ChangeReferences repeats the change when that happens.
  if (!job_.host->Settings().Flag(flag::pre_sql2008) &&
      (!out_db_->SetLowDeadlockPriority(&job_) || !archive_db_->SetLowDeadlockPriority(&job_))) {
    Fail("MakeVictim");
    return false;
  }
  NSquemot::BasicLock& maintenance = stores_->maintenance_lock();
  // The lock is taken as the last step, so a connection that cannot be opened never holds up other
  // maintenance. Without wait-for-lock a held lock ends the run.
  if (job_.wait_for_lock()) {
    maintenance.Lock();
  } else if (!maintenance.TryLock()) {
    Note(kMsgOptimizeLockHeld, std::string());
    return false;
  }
  maintenance_held_ = true;
  return true;
}

bool OptimizeFilesRun::CallStatusRoutine(Database& database, std::u16string_view routine_name) {
  const RoutineDescriptor* routine = FileStoreRoutine(routine_name);
  if (routine == nullptr) return false;
  int32_t status = 0;
  RoutineCall call(database, &job_, *routine);
  if (!call.Start(&status, {})) return AbandonRoutineCall(call, database, &job_);
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStatement(database, &job_);
  return done && status == 0;
}

// First asks whether any file is pending and calls the second routine only if a row came back.
// Both use `in_db_`, so the first call must be finished and released before the second starts.
bool OptimizeFilesRun::RescanSizes() {
  const RoutineDescriptor* pending = FileStoreRoutine(u"prhasstchng");
  bool ok = pending != nullptr;
  bool has_row = false;
  if (ok) {
    RoutineCall call(*in_db_, &job_, *pending);
    RoutineTextBuffer name(kOptimizeNameRoom);
    if (!call.Start(nullptr, {}) || !call.NextSet() || !name.Bind(*in_db_, &job_, 1)) {
      ok = AbandonRoutineCall(call, *in_db_, &job_);
    } else {
      has_row = in_db_->Fetch(&job_);
      // The bound buffer is a local of this block, so the binding is removed before the buffer
      // goes away.
      ok = in_db_->UnbindCols(&job_) && call.Finish();
      ReleaseStatement(*in_db_, &job_);
    }
  }
  if (ok && has_row) ok = CallStatusRoutine(*in_db_, u"prchngstsize");
  if (!ok) Fail("Rescan Sizes");
  return ok;
}

void OptimizeFilesRun::OptimizeRows() {
  const RoutineDescriptor* list = FileStoreRoutine(u"prgetstopt");
  if (list == nullptr) {
    Fail("prgetstopt");
    return;
  }
  RoutineCall call(*in_db_, &job_, *list);
  RoutineInt64Value sid;
  RoutineTextBuffer name(kOptimizeNameRoom);
  RoutineInt64Value size;
  RoutineInt64Value crc;
  unsigned char optimized = 0;
  SQLLEN optimized_indicator = 0;
  if (!call.Start(nullptr, {}) || !call.NextSet()) {
    (void)AbandonRoutineCall(call, *in_db_, &job_);
    Fail("prgetstopt");
    return;
  }
  if (!sid.Bind(*in_db_, &job_, 1) || !name.Bind(*in_db_, &job_, 2) || !size.Bind(*in_db_, &job_, 3) ||
      !crc.Bind(*in_db_, &job_, 4) || !in_db_->BindCol(&job_, 5, SQL_C_BIT, &optimized, 1, &optimized_indicator)) {
    (void)AbandonRoutineCall(call, *in_db_, &job_);
    Fail("prgetstopt");
    return;
  }
  OptimizeRow row;
  // A status set by HandleRow ends the loop before another row is fetched.
  while (status_ == Status::kRunning && in_db_->Fetch(&job_)) {
    // The values are copied out because the next fetch overwrites the bound buffers, while
    // HandleRow may keep the row as a candidate.
    row.store_id = sid.OrZero();
    row.name = name.Text().value_or(u"");
    row.size = size.OrZero();
    row.crc = crc.OrZero();
    // NULL counts as not yet optimized, so such a file is compared.
    row.optimized = optimized_indicator != SQL_NULL_DATA && optimized != 0;
    HandleRow(row);
    if (status_ == Status::kRunning && stores_host_->IsHalting()) {
      Note(kMsgOptimizeInstanceHalting, std::string());
      status_ = Status::kFailed;
    }
  }
  (void)AbandonRoutineCall(call, *in_db_, &job_);
}

// Opened at the first need and then reused. It is apart from `in_db_`, whose result set is still
// being read when these calls are made.
Database* OptimizeFilesRun::StoreDatabase() {
  if (store_db_ == nullptr && (!job_.host->OpenMainDatabase(store_db_) || store_db_ == nullptr)) return nullptr;
  return store_db_.get();
}

bool OptimizeFilesRun::MarkOptimized(const OptimizeRow& row) {
  Database* database = StoreDatabase();
  if (database != nullptr && stores_->CallProcedureWithText(*database, &job_, u"prsetstopt", row.name)) return true;
  Fail("prsetstopt");
  return false;
}

bool OptimizeFilesRun::UpdateRecord(const OptimizeRow& row, int64_t size, int64_t crc) {
  Database* database = StoreDatabase();
  if (database != nullptr && stores_->UpdateStoreFile(*database, &job_, row.name, size, crc)) return true;
  Fail("prupdstfile");
  return false;
}

// True means that the run can go on. An unreadable file is only logged, because it may still
// exist; a missing one is also recorded, and only a failure to record it returns false.
bool OptimizeFilesRun::HandleUnopened(const OptimizeRow& row, StoredFileState state) {
  if (state != StoredFileState::kMissing) {
    Note(kMsgOptimizeFileUnreadable, row.name);
    return true;
  }
  Database* database = StoreDatabase();
  if (database == nullptr || !stores_->SetStoreFilePrevent(*database, &job_, row.name, false)) {
    Fail("prsetstprev");
    return false;
  }
  Note(kMsgOptimizeFileMissing, row.name);
  return true;
}

void OptimizeFilesRun::HandleRow(const OptimizeRow& row) {
  // A name without the numbered layout never becomes a path.
  if (!IsNumberedStoredName(row.name)) {
    Note(kMsgOptimizeNameNotNumbered, row.name);
    return;
  }
  // A different size or CRC from the first candidate starts a new group. The time limit is tested
  // here, between groups, so a group already begun is not cut off by this test.
  if (!candidates_.empty() && (row.size != candidates_.front().row.size || row.crc != candidates_.front().row.crc)) {
    candidates_.clear();
    if (TimeIsUp()) {
      status_ = Status::kStoppedByTime;
      return;
    }
  }
  // The first file of a group has nothing to be compared with, so it is not opened; it stays
  // unverified until a later file meets it.
  if (candidates_.empty()) {
    candidates_.push_back({row, false});
    if (!row.optimized) (void)MarkOptimized(row);
    return;
  }
  // A file already marked is not compared again, but it stays available as an original for the
  // unmarked files that follow.
  if (row.optimized) {
    candidates_.push_back({row, false});
    return;
  }
  StoredFile file;
  const StoredFileState opened = reader_->Open(row.store_id, row.name, file);
  if (opened != StoredFileState::kOpen) {
    (void)HandleUnopened(row, opened);
    return;
  }
  bool verified = false;
  // The CRC is costly, so it is computed only when the size contradicts the record or the setting
  // asks for it. If the record says 100 bytes and the file has 120, the record is corrected and
  // the file leaves this group.
  if (file.size() != row.size || check_every_crc_) {
    int64_t crc = 0;
    if (!reader_->Crc(file, crc)) {
      Note(kMsgOptimizeFileUnreadable, row.name);
      return;
    }
    if (file.size() != row.size || crc != row.crc) {
      (void)UpdateRecord(row, file.size(), crc);
      return;
    }
    verified = true;
  }
  bool dropped = false;
  // The index moves on only past a candidate that stays. After an erase the next one has slid into
  // the same place, and `candidate` no longer refers to the old element, so each erase is followed
  // by `continue`.
  for (std::size_t index = 0; index < candidates_.size();) {
    Candidate& candidate = candidates_[index];
    StoredFile kept;
    const StoredFileState kept_state = reader_->Open(candidate.row.store_id, candidate.row.name, kept);
    if (kept_state != StoredFileState::kOpen) {
      if (!HandleUnopened(candidate.row, kept_state)) return;
      candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
      dropped = true;
      continue;
    }
    if (!candidate.verified && (kept.size() != candidate.row.size || check_every_crc_)) {
      const CandidateCheck check = VerifyCandidate(candidate, kept, dropped);
      if (check == CandidateCheck::kFailed) return;
      if (check == CandidateCheck::kDropped) {
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
        continue;
      }
    }
    switch (reader_->Compare(file, kept, row.size)) {
      case StoredFileComparison::kEqual:
        // The file is a duplicate and does not become a candidate itself; later files are compared
        // with the one that is kept.
        ChangeReferences(row, candidate.row);
        return;
      case StoredFileComparison::kFirstUnreadable:
        Note(kMsgOptimizeFileUnreadable, row.name);
        return;
      case StoredFileComparison::kSecondUnreadable:
        Note(kMsgOptimizeFileUnreadable, candidate.row.name);
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
        dropped = true;
        continue;
      case StoredFileComparison::kDifferent:
        break;
    }
    // Equal records but different contents may mean that the candidate's record is out of date, so
    // its CRC is checked once now. A candidate that passes stays, as different files can share a
    // size and CRC.
    if (!candidate.verified) {
      const CandidateCheck check = VerifyCandidate(candidate, kept, dropped);
      if (check == CandidateCheck::kFailed) return;
      if (check == CandidateCheck::kDropped) {
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
        continue;
      }
    }
    ++index;
  }
  // A candidate that could not be read or was missing was never compared. The new file is
  // therefore left unmarked, so that it is compared again when a later run lists it.
  if (dropped) return;
  candidates_.push_back({row, verified});
  (void)MarkOptimized(row);
}

// A candidate is dropped in two cases, but only the unreadable one sets the flag. A corrected
// record shows that the candidate did not belong to this group, so the new file can still be
// marked.
OptimizeFilesRun::CandidateCheck OptimizeFilesRun::VerifyCandidate(Candidate& candidate, const StoredFile& file,
                                                                   bool& dropped_unreadable) {
  int64_t crc = 0;
  if (!reader_->Crc(file, crc)) {
    Note(kMsgOptimizeFileUnreadable, candidate.row.name);
    dropped_unreadable = true;
    return CandidateCheck::kDropped;
  }
  if (file.size() != candidate.row.size || crc != candidate.row.crc) {
    return UpdateRecord(candidate.row, file.size(), crc) ? CandidateCheck::kDropped : CandidateCheck::kFailed;
  }
  candidate.verified = true;
  return CandidateCheck::kKept;
}

// Returns 1 when the change was made, 0 when the routine ended without setting its status, and -1
// for any other failure. The routine must exist; ChangeReferences checks that first.
int OptimizeFilesRun::ExecuteChange(Database& database, const std::u16string& old_name,
                                    const std::u16string& new_name) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prchngstfile");
  RoutineTextBuffer from(kOptimizeNameRoom);
  from.Set(old_name);
  RoutineTextBuffer to(kOptimizeNameRoom);
  to.Set(new_name);
  int32_t status = kOptimizeStatusUnset;
  RoutineCall call(database, &job_, *routine);
  // The preset status is sent in with the call; if it comes back unchanged, the routine never
  // reached the point where it sets it.
  if (!call.Start(&status, {from.Argument(), to.Argument()}, RoutineStatusIn::kCallers)) {
    (void)AbandonRoutineCall(call, database, &job_);
    return -1;
  }
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStatement(database, &job_);
  if (!done) return -1;
  if (status == kOptimizeStatusUnset) {
    (void)database.CountDiagnostics();
    return 0;
  }
  return status == 0 ? 1 : -1;
}

void OptimizeFilesRun::ChangeReferences(const OptimizeRow& duplicate, const OptimizeRow& kept) {
  if (FileStoreRoutine(u"prchngstfile") == nullptr) {
    Fail("prchngstfile");
    return;
  }
  // The pauses run 10, 20, 40 up to 640 ms and then stay at 1000, so ten attempts wait 3270 ms in
  // total.
  int64_t pause_ms = kOptimizeFirstPauseMs;
  for (int attempt = 1;; ++attempt) {
    Database* failed = nullptr;
    bool unset = false;
    // The archive comes first, and a failure there leaves the main database untouched in this
    // attempt. A repetition calls both again, including one that had already succeeded.
    for (Database* database : {static_cast<Database*>(archive_db_.get()), static_cast<Database*>(out_db_.get())}) {
      const int answer = ExecuteChange(*database, duplicate.name, kept.name);
      if (answer == 1) continue;
      unset = answer == 0;
      failed = database;
      break;
    }
    // The duplicate is marked for deletion only after both databases point to the kept file;
    // otherwise a document could refer to a deleted file.
    if (failed == nullptr) {
      Database* database = StoreDatabase();
      if (database != nullptr && stores_->CallProcedureWithText(*database, &job_, u"prmdelstfile", duplicate.name)) {
        ++handled_;
        return;
      }
    }
    // A routine that ended without its status, a time-out and a deadlock
    // are passing troubles worth another try; anything else ends the run.
    bool again = false;
    if (unset) {
      Note(kMsgOptimizeNoStatus, duplicate.name);
      again = true;
    } else if (failed != nullptr && archive_db_->IsConnected() && out_db_->IsConnected()) {
      again = OptimizeTimedOut(*failed) || OptimizeDeadlockVictim(*failed);
    }
    if (!again || attempt == kOptimizeChangeAttempts) {
      Fail("Changing documents");
      return;
    }
    // Tested before each pause, so repetitions do not run on past the limit. The duplicate is not
    // marked for deletion in this case.
    if (TimeIsUp()) {
      status_ = Status::kStoppedByTime;
      return;
    }
    Note(kMsgOptimizeRetry, std::to_string(handled_));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms = std::min(pause_ms * 2, kOptimizePauseCapMs);
  }
}

}  // namespace vantorel
