#include "scheduler/job_scheduler.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <QDomDocument>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/local_timestamp.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/job_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/crypto/crc64.h"
#include "foundation/text/utf.h"
#include "foundation/thread/thread_registry.h"
#include "scheduler/builtin_jobs.h"
#include "scheduler/job_host.h"
#include "scheduler/model/job_calendar.h"
#include "scheduler/stored_job_document.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// A job thread did not start; the detail is the job's id.
constexpr uint32_t kMsgJobThreadNotStarted = 1000992;
// A stored job of a type without a constructor; the detail is its name.
constexpr uint32_t kMsgStoredJobTypeUnknown = 2003010;
// A stored job that is invalid; the detail names it, never its text, which
// may hold credentials.
constexpr uint32_t kMsgStoredJobInvalid = 2003011;

// The deepest element nesting a stored job element may have.
constexpr int kStoredJobDepthLimit = 256;
// The pieces a job element is read in when the driver cannot tell its
// length: 2047 characters and a terminator.
constexpr SQLLEN kStoredJobPieceBytes = 4096;
// The name column's buffer, terminator included.
constexpr std::size_t kStoredJobNameUnits = 128;
constexpr SQLUSMALLINT kStoredJobTextColumn = 10;

// Reads the job element of the fetched row: a first piece, which holds most
// elements whole; then the rest in one read when the driver tells the
// length, else piece by piece. False on a read error; `null` for a NULL
// value.
bool ReadStoredJobText(Database& database, NSquemot::GeneralLog* log, QString& text, bool& null) {
  text.resize(0);
  null = false;
  std::array<char16_t, kStoredJobPieceBytes / sizeof(char16_t)> piece{};
  constexpr std::size_t kRoom = piece.size() - 1;
  for (;;) {
    SQLLEN indicator = 0;
    if (!database.GetData(log, kStoredJobTextColumn, SQL_C_WCHAR, piece.data(), kStoredJobPieceBytes, &indicator)) {
      return false;
    }
    if (indicator == SQL_NULL_DATA) {
      null = true;
      return true;
    }
    if (indicator != SQL_NO_TOTAL && indicator <= static_cast<SQLLEN>(kRoom * sizeof(char16_t))) {
      if (indicator > 0) text.append(QStringView(piece.data(), static_cast<qsizetype>(indicator) / 2));
      return true;
    }
    text.append(QStringView(piece.data(), static_cast<qsizetype>(kRoom)));
    if (indicator == SQL_NO_TOTAL) continue;
    // The indicator told what was left before this piece.
    const int rest = static_cast<int>(indicator / 2) - static_cast<int>(kRoom);
    const int at = text.size();
    text.resize(at + rest + 1);
    SQLLEN read = 0;
    if (!database.GetData(log, kStoredJobTextColumn, SQL_C_WCHAR, text.data() + at,
                          static_cast<SQLLEN>(rest + 1) * static_cast<SQLLEN>(sizeof(char16_t)), &read)) {
      return false;
    }
    text.resize(at + rest);
    return true;
  }
}

// The columns of one row of stored jobs, bound before the fetch.
struct StoredJobRow {
  int64_t id = 0;
  int64_t user = 0;
  int64_t impersonator = 0;
  int64_t type = 0;
  SQL_TIMESTAMP_STRUCT start{};
  std::array<char16_t, kStoredJobNameUnits> name{};
  int64_t count = 0;
  int64_t status = 0;
  SQL_TIMESTAMP_STRUCT last_due{};
  std::array<SQLLEN, 9> indicators{};

  bool Bind(Database& database, NSquemot::GeneralLog* log) {
    return database.BindCol(log, 1, SQL_C_SBIGINT, &id, 0, indicators.data()) &&
           database.BindCol(log, 2, SQL_C_SBIGINT, &user, 0, &indicators[1]) &&
           database.BindCol(log, 3, SQL_C_SBIGINT, &impersonator, 0, &indicators[2]) &&
           database.BindCol(log, 4, SQL_C_SBIGINT, &type, 0, &indicators[3]) &&
           database.BindCol(log, 5, SQL_C_TYPE_TIMESTAMP, &start, sizeof start, &indicators[4]) &&
           database.BindCol(log, 6, SQL_C_WCHAR, name.data(), static_cast<int32_t>(sizeof name), &indicators[5]) &&
           database.BindCol(log, 7, SQL_C_SBIGINT, &count, 0, &indicators[6]) &&
           database.BindCol(log, 8, SQL_C_SBIGINT, &status, 0, &indicators[7]) &&
           database.BindCol(log, 9, SQL_C_TYPE_TIMESTAMP, &last_due, sizeof last_due, &indicators[8]);
  }
  bool IsNull(std::size_t column) const { return indicators[column - 1] == SQL_NULL_DATA; }
};

// Releases the statement of the load however the load ends.
class StoredJobStatementRelease {
 public:
  StoredJobStatementRelease(Database& database, NSquemot::GeneralLog* log) : database_(database), log_(log) {}
  ~StoredJobStatementRelease() { ReleaseStatement(database_, log_); }
  StoredJobStatementRelease(const StoredJobStatementRelease&) = delete;
  StoredJobStatementRelease& operator=(const StoredJobStatementRelease&) = delete;

 private:
  Database& database_;
  NSquemot::GeneralLog* log_;
};

// Whether `job` passes the listing's filters.
bool ListedJob(const Job& job, const JobListFilter& filter) {
  if (!filter.system && (job.type == kJobTypeInThread || job.type == kJobTypeSystem)) return false;
  if (filter.id && job.id != *filter.id) return false;
  if (filter.user && job.user != *filter.user) return false;
  if (filter.type && job.type != *filter.type) return false;
  return !filter.name || (!job.name.empty() && job.name == *filter.name);
}

// The write hold of the scheduler lock for a scope.
template <typename Lock>
class SchedulerWriteHold {
 public:
  explicit SchedulerWriteHold(Lock& lock) : lock_(lock) { lock_.LockWrite(); }
  ~SchedulerWriteHold() { lock_.UnlockWrite(); }
  SchedulerWriteHold(const SchedulerWriteHold&) = delete;
  SchedulerWriteHold& operator=(const SchedulerWriteHold&) = delete;

 private:
  Lock& lock_;
};

// The read hold of the scheduler lock for a scope.
template <typename Lock>
class SchedulerReadHold {
 public:
  explicit SchedulerReadHold(Lock& lock) : lock_(lock) { lock_.LockRead(); }
  ~SchedulerReadHold() { lock_.UnlockRead(); }
  SchedulerReadHold(const SchedulerReadHold&) = delete;
  SchedulerReadHold& operator=(const SchedulerReadHold&) = delete;

 private:
  Lock& lock_;
};

uint32_t SchedulerJobThreadRoutine(void* argument) {
  Job* job = static_cast<Job*>(argument);
  job->scheduler->JobThread(job);
  return 0;
}

// The right besides the admin right that lets a user delete a job of
// `type` that is not theirs; -1 for none.
int SchedulerDeleteRight(int64_t type) {
  switch (type) {
    case kJobTypeImport:
      return kRightImport;
    case kJobTypeExport:
      return kRightExport;
    case kJobTypeForceImport:
      return kRightForcedImport;
    case kJobTypeScanFiles:
    case kJobTypeService:
      return kRightManage;
    case kJobTypeAction:
      return kRightActions;
    case kJobTypeRequest:
      return kRightRequests;
    default:
      return -1;
  }
}

// The pseudo-random source of the congestion delay, one per job thread.
std::mt19937& SchedulerThreadRandom() {
  thread_local std::mt19937 random;
  return random;
}

void SeedSchedulerThreadRandom(uint64_t thread_id, int64_t now, const Job* job) {
  uint64_t crc = 0;
  NSquemot::Crc64(crc, &now, sizeof now);
  const uint64_t mixed = thread_id ^ crc ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(job));
  std::seed_seq seed{static_cast<uint32_t>(mixed), static_cast<uint32_t>(mixed >> 32)};
  SchedulerThreadRandom().seed(seed);
}

// A retry a fixed delay after `now`, or after the next run when that is
// still to come.
int64_t SchedulerRetryTime(int64_t next_run, int64_t now) { return std::max(next_run, now) + kJobRetryDelay; }

}  // namespace

PlannedJob::PlannedJob(std::string_view job_name) : Job(nullptr, nullptr, NSquemot::ToUtf16(job_name)) {}

std::string PlannedJob::NameText() const { return NSquemot::ToUtf8(name); }

const char* BuiltInJobName(BuiltInJob job) {
  switch (job) {
    case BuiltInJob::kCollectStatistics:
      return "Collect Statistics";
    case BuiltInJob::kResyncIdentities:
      return "Resync Identities";
    case BuiltInJob::kDeleteRegistrations:
      return "Delete Registrations";
    case BuiltInJob::kDeleteFiles:
      return "Delete Files";
  }
  return "";
}

bool JobFactory::Register(int64_t type, JobConstructor constructor) {
  if (type < kJobTypeImport || type > kJobTypeStore || constructor == nullptr) return false;
  JobConstructor& slot = constructors_[static_cast<std::size_t>(type - 1)];
  if (slot != nullptr) return false;
  slot = constructor;
  return true;
}

JobConstructor JobFactory::Find(int64_t type) const {
  if (type < kJobTypeImport || type > kJobTypeStore) return nullptr;
  return constructors_[static_cast<std::size_t>(type - 1)];
}

std::unique_ptr<Job> JobFactory::Create(int64_t type, JobArguments arguments) const {
  const JobConstructor constructor = Find(type);
  if (constructor == nullptr) return nullptr;
  arguments.type = type;
  return constructor(arguments);
}

JobScheduler::JobScheduler(JobHost& host) : host_(host) {}

bool JobScheduler::LoadJobs() {
  // The wait for running job threads is Clear's, outside the scheduler lock.
  if (JobCount() != 0) Clear(false);
  std::list<std::unique_ptr<Job>> dropped;
  bool loaded = false;
  {
    // The scheduler lock before the main-database mutex, as everywhere.
    const SchedulerWriteHold hold(lock_);
    {
      const std::unique_lock<std::recursive_timed_mutex> database_hold = host_.LockMainDatabase();
      Database* database = host_.MainDatabase();
      if (database == nullptr) return false;
      loaded = ReadStoredJobs(*database);
    }
    if (!loaded) dropped.swap(queue_);
  }
  // A failed load leaves the table as it was: the dropped jobs go without
  // touching their rows.
  for (const std::unique_ptr<Job>& job : dropped) job->ClearState(kJobHasRow);
  return loaded;
}

bool JobScheduler::ReadStoredJobs(Database& database) {
  NSquemot::GeneralLog* log = &host_.InstanceLog();
  const int64_t now = host_.Now();
  const StoredJobStatementRelease release(database, log);
  RoutineCall call(database, log, LoadJobsRoutine());
  int32_t status = 0;
  if (!call.Start(&status, {}) || !ReadLoadedSets(call, database, now)) {
    return AbandonRoutineCall(call, database, log);
  }
  return call.Finish() && status == 0;
}

bool JobScheduler::ReadLoadedSets(RoutineCall& call, Database& database, int64_t now) {
  NSquemot::GeneralLog* log = &host_.InstanceLog();
  if (!call.NextSet()) return false;
  int64_t highest = 0;
  SQLLEN highest_indicator = 0;
  if (!database.BindCol(log, 1, SQL_C_SBIGINT, &highest, 0, &highest_indicator)) return false;
  const SQLRETURN first = database.Api().Fetch(database.StatementHandle());
  if (first != SQL_NO_DATA && !database.CheckResult(log, first, u"Fetch", nullptr, false, false)) return false;
  if (!database.UnbindCols(log)) return false;
  if (first == SQL_NO_DATA || highest_indicator == SQL_NULL_DATA) {
    last_id_ = 0;
    return true;
  }
  last_id_ = highest;
  if (!call.NextSet()) return false;
  StoredJobRow row;
  if (!row.Bind(database, log)) return false;
  QString text;
  StoredJobDocumentReader documents(kStoredJobDepthLimit);
  for (;;) {
    row.indicators.fill(0);
    const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
    if (code == SQL_NO_DATA) break;
    if (!database.CheckResult(log, code, u"Fetch", nullptr, false, false)) return false;
    bool null = false;
    if (!ReadStoredJobText(database, log, text, null)) return false;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = this;
    arguments.user = row.user;
    if (!row.IsNull(3)) arguments.impersonator = row.impersonator;
    arguments.id = row.id;
    if (!row.IsNull(6)) {
      const std::size_t units = std::char_traits<char16_t>::length(row.name.data());
      arguments.name.assign(row.name.data(), std::min(units, kStoredJobNameUnits - 1));
    }
    arguments.next_run = row.IsNull(5) ? kNoJobTime : SecondsOfLocalTimestamp(row.start);
    arguments.run_number = row.count;
    // A text that is no plain document leaves an empty one, as a text that
    // does not parse.
    const QDomDocument document = null ? QDomDocument() : documents.Read(text);
    arguments.element = document.firstChildElement();
    std::optional<int64_t> last_status;
    if (!row.IsNull(8)) last_status = row.status;
    LoadRow(row.type, arguments, last_status, now);
  }
  return true;
}

void JobScheduler::LoadRow(int64_t type, const JobArguments& arguments, std::optional<int64_t> last_status,
                           int64_t now) {
  NSquemot::GeneralLog& log = host_.InstanceLog();
  std::unique_ptr<Job> job = factory_.Create(type, arguments);
  if (!job) {
    static_cast<void>(log.LogText(kMsgStoredJobTypeUnknown, NSquemot::ToUtf8(arguments.name).c_str()));
    return;
  }
  if (job->IsInvalid()) {
    const std::string detail =
        std::to_string(arguments.id) + ", " + JobTypeWord(type) + ", " + NSquemot::ToUtf8(arguments.name);
    static_cast<void>(log.LogText(kMsgStoredJobInvalid, detail.c_str()));
    // The row stays: the job goes without touching it.
    job->ClearState(kJobHasRow | kJobDeleted);
    return;
  }
  const int64_t low_status = last_status ? (*last_status & 0xF) : -1;
  const bool failed_last = low_status == kJobLogFailed || low_status == kJobLogSkipped;
  const uint8_t state = job->State();
  if ((state & kJobDeleted) != 0 || job->plan.kind == kPlanNone) {
    if (job->next_run < now && (state & kJobWhenOff) == 0 && !(job->failsafe && failed_last)) {
      job->SetState(kJobDeleted);
    }
  } else if (job->ComputeNextRun(now)) {
    if (job->failsafe && failed_last) job->SetState(kJobLastFailed);
  } else {
    job->SetState(kJobDeleted);
    job->ClearState(kJobSaved);
  }
  Job* queued = job.get();
  InsertLocked(std::move(job));
  // The run loop drops a job that is not saved at its due time.
  if (!queued->IsSaved()) queued->SetState(kJobDeleted);
}

void JobScheduler::WriteJobList(NSquemot::Buffer& out, const JobListFilter& filter) const {
  out.AppendText("<job-list type=\"ok\">");
  std::unordered_set<const Job*> queued;
  {
    const SchedulerReadHold hold(lock_);
    for (const std::unique_ptr<Job>& job : queue_) {
      queued.insert(job.get());
      if (ListedJob(*job, filter)) job->WriteXml(out, true);
    }
  }
  JobListHalfway();
  {
    const std::lock_guard<std::mutex> hold(run_mutex_);
    for (Job* job : running_jobs_) {
      if (!queued.contains(job) && ListedJob(*job, filter)) job->WriteXml(out, true);
    }
  }
  out.AppendText("</job-list>");
}

JobScheduler::~JobScheduler() { JobScheduler::Clear(false); }

uint32_t JobScheduler::JobCount() const {
  lock_.LockRead();
  const auto count = static_cast<uint32_t>(queue_.size());
  lock_.UnlockRead();
  return count;
}

int64_t JobScheduler::NewJobId() {
  const SchedulerWriteHold hold(lock_);
  return ++last_id_;
}

std::unique_ptr<Job> JobScheduler::NewBuiltInJob(BuiltInJob job) {
  return MakeBuiltInJob(job, host_, *this, host_.BuiltIns());
}

void JobScheduler::Insert(std::unique_ptr<Job> job, bool held) {
  if (!job) return;
  if (held) {
    InsertLocked(std::move(job));
    return;
  }
  const Job* inserted = job.get();
  bool head = false;
  {
    const SchedulerWriteHold hold(lock_);
    InsertLocked(std::move(job));
    head = queue_.front().get() == inserted;
  }
  if (head) host_.WakeMainLoop();
}

void JobScheduler::InsertLocked(std::unique_ptr<Job> job) {
  const int64_t due = job->DueTime();
  // A job due at or after the last one goes to the end at once, as a load
  // of jobs in the order of their due times does for every job.
  if (queue_.empty() || queue_.back()->DueTime() <= due) {
    queue_.push_back(std::move(job));
    return;
  }
  auto place = queue_.begin();
  while (place != queue_.end() && (*place)->DueTime() <= due) ++place;
  queue_.insert(place, std::move(job));
}

uint32_t JobScheduler::RunningJobCount() const {
  const std::lock_guard<std::mutex> hold(ended_mutex_);
  return live_threads_;
}

bool JobScheduler::WaitForJobThreads(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(ended_mutex_);
  return ended_.wait_for(hold, limit, [this] { return live_threads_ == 0; });
}

JobRunCounts JobScheduler::Counters() const {
  JobRunCounts counts;
  counts.jobs = JobCount();
  counts.force_imports = run_counters_.force_imports.load(std::memory_order_relaxed);
  counts.imports = run_counters_.imports.load(std::memory_order_relaxed);
  counts.exports = run_counters_.exports.load(std::memory_order_relaxed);
  counts.actions = run_counters_.actions.load(std::memory_order_relaxed);
  counts.services = run_counters_.services.load(std::memory_order_relaxed);
  counts.requests = run_counters_.requests.load(std::memory_order_relaxed);
  counts.files_word = run_counters_.files_word.load(std::memory_order_relaxed);
  return counts;
}

void JobScheduler::Clear(bool held) {
  // Ending job threads now destroy their jobs and need no scheduler lock,
  // so the wait holds none of the locks they take.
  clearing_.store(true);
  {
    std::unique_lock<std::mutex> hold(ended_mutex_);
    while (live_threads_ != 0) {
      ended_.wait_for(hold, std::chrono::milliseconds(kJobClearWaitMilliseconds));
    }
  }
  std::list<std::unique_ptr<Job>> cleared;
  if (held) {
    cleared.swap(queue_);
  } else {
    const SchedulerWriteHold hold(lock_);
    cleared.swap(queue_);
  }
  // A deleted job that still has its row removes it as it goes.
  cleared.clear();
  clearing_.store(false);
}

uint32_t JobScheduler::RunDueJobs(bool paused, int64_t now) {
  const SchedulerWriteHold hold(lock_);
  if (now == 0) now = host_.Now();
  while (!queue_.empty()) {
    if (now < queue_.front()->DueTime()) break;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    const uint8_t state = job->State();
    if ((state & kJobDeleted) != 0 || (job->end_time != kNoJobTime && job->end_time < now)) {
      DropLocked(std::move(job), now);
      continue;
    }
    if (paused && (state & kJobWhenPaused) == 0) {
      if ((job->Options() & kJobInDb) != 0) static_cast<void>(job->LogRun(kJobLogSkipped, std::nullopt, std::nullopt));
      if (job->failsafe) {
        job->SetState(kJobLastFailed);
        FailsafeLocked(std::move(job), now);
      } else if ((state & kJobWhenOff) != 0) {
        job->SetState(kJobLastFailed);
        job->next_run = SchedulerRetryTime(job->next_run, now);
        InsertLocked(std::move(job));
      } else {
        PlanAgainLocked(std::move(job), now);
      }
      continue;
    }
    job->SetState(kJobInProgress);
    if (job->type != kJobTypeInThread) {
      StartThreadLocked(std::move(job), now);
    } else {
      RunInlineLocked(std::move(job), now);
    }
  }
  if (queue_.empty()) return 0;
  const int64_t due = queue_.front()->DueTime();
  if (due <= now) return 1;
  const int64_t milliseconds = (due - now) * 1000;
  return static_cast<uint32_t>(std::min<int64_t>(milliseconds, std::numeric_limits<uint32_t>::max()));
}

void JobScheduler::DropLocked(std::unique_ptr<Job> job, int64_t now) {
  if (job->DeleteFromDatabase(now)) return;  // the job goes
  job->next_run = SchedulerRetryTime(job->next_run, now);
  InsertLocked(std::move(job));
}

void JobScheduler::PlanAgainLocked(std::unique_ptr<Job> job, int64_t now) {
  if (job->IsRecurring() && job->ComputeNextRun(now)) {
    InsertLocked(std::move(job));
  } else {
    DropLocked(std::move(job), now);
  }
}

void JobScheduler::FailsafeLocked(std::unique_ptr<Job> job, int64_t now) {
  if (job->failsafe->relative != 0) job->failsafe->next_run = job->next_run != kNoJobTime ? job->next_run : now;
  if (job->ComputeNextRun(now)) {
    InsertLocked(std::move(job));
  } else {
    DropLocked(std::move(job), now);
  }
}

void JobScheduler::RunInlineLocked(std::unique_ptr<Job> job, int64_t now) {
  const bool succeeded = job->Execute();
  job->ClearState(kJobInProgress);
  const bool in_db = (job->Options() & kJobInDb) != 0;
  if (succeeded) {
    job->ClearState(kJobLastFailed);
    if (in_db) static_cast<void>(job->LogRun(kJobLogSucceeded, std::nullopt, std::nullopt));
    ++job->run_number;
    if (in_db) static_cast<void>(job->UpdateRunCount());
    PlanAgainLocked(std::move(job), now);
    return;
  }
  job->SetState(kJobLastFailed);
  if (in_db) static_cast<void>(job->LogRun(kJobLogFailed, std::nullopt, std::nullopt));
  if (job->failsafe) {
    FailsafeLocked(std::move(job), now);
  } else {
    PlanAgainLocked(std::move(job), now);
  }
}

void JobScheduler::StartThreadLocked(std::unique_ptr<Job> job, int64_t now) {
  {
    const std::lock_guard<std::mutex> hold(ended_mutex_);
    ++live_threads_;
  }
  job->scheduler = this;
  Job* started = job.release();
  if (host_.StartJobThread(&SchedulerJobThreadRoutine, started)) return;
  job.reset(started);
  {
    const std::lock_guard<std::mutex> hold(ended_mutex_);
    --live_threads_;
    ended_.notify_all();
  }
  // The job is still ours: it leaves in-progress and comes due again later.
  job->ClearState(kJobInProgress);
  static_cast<void>(host_.InstanceLog().LogText(kMsgJobThreadNotStarted, std::to_string(job->id).c_str()));
  job->next_run = now + kJobRetryDelay;
  InsertLocked(std::move(job));
}

void JobScheduler::JobThread(Job* started) {
  std::unique_ptr<Job> job(started);
  static_cast<void>(NSquemot::SetThreadLog(job.get()));
  const auto thread_id = static_cast<uint64_t>(::gettid());
  SeedSchedulerThreadRandom(thread_id, host_.Now(), job.get());
  {
    const std::lock_guard<std::mutex> hold(run_mutex_);
    running_threads_.insert(thread_id);
    running_jobs_.insert(job.get());
  }
  const bool succeeded = job->Execute();
  job->ClearState(kJobInProgress);
  const int64_t now = host_.Now();
  {
    const std::lock_guard<std::mutex> hold(run_mutex_);
    const size_t running = running_jobs_.size();
    running_jobs_.erase(job.get());
    running_threads_.erase(thread_id);
    static_cast<void>(NSquemot::SetThreadLog(nullptr));
    FinishRun(std::move(job), succeeded, now, running);
  }
  // Signalled under the mutex: once a waiting Clear sees no thread left, the
  // scheduler may go, and this thread must not touch it any more.
  const std::lock_guard<std::mutex> hold(ended_mutex_);
  --live_threads_;
  ended_.notify_all();
}

void JobScheduler::FinishRun(std::unique_ptr<Job> job, bool succeeded, int64_t now, size_t running) {
  // Once a Clear has begun, the job goes without touching its rows (a
  // deleted job's row still goes with it).
  if (clearing_.load()) return;
  const bool in_db = (job->Options() & kJobInDb) != 0;
  bool plan_again = false;
  if (succeeded) {
    job->ClearState(kJobLastFailed);
    if (in_db) static_cast<void>(job->LogRun(kJobLogSucceeded, std::nullopt, std::nullopt));
    ++job->run_number;
    if (in_db) static_cast<void>(job->UpdateRunCount());
    plan_again = job->IsRecurring();
  } else {
    job->SetState(kJobLastFailed);
    if (in_db) static_cast<void>(job->LogRun(kJobLogFailed, std::nullopt, std::nullopt));
    if (job->failsafe) {
      // A relative failsafe plan counts from the end of the failed run.
      if (job->failsafe->relative != 0) job->failsafe->next_run = now;
      plan_again = true;
    } else {
      plan_again = job->IsRecurring();
    }
  }
  if (plan_again && job->ComputeNextRun(now)) {
    const ServerSettings& settings = host_.Settings();
    if (settings.Flag(flag::cron_congestion_delay) && running > size_t{2} * settings.helper_thread_count) {
      const int64_t latest = now + 1 + static_cast<int64_t>(SchedulerThreadRandom()() % (4 * running));
      if (job->DueTime() < latest) job->next_run = latest;
    }
    RequeueFromThread(std::move(job));
    return;
  }
  if (job->DeleteFromDatabase(now)) return;  // the job goes
  RequeueFromThread(std::move(job));
}

void JobScheduler::RequeueFromThread(std::unique_ptr<Job> job) {
  // A Clear may hold the scheduler lock while it waits for this thread; the
  // thread then gives the job up instead of waiting for the lock.
  while (!clearing_.load()) {
    if (lock_.TryLockWrite()) {
      const Job* inserted = job.get();
      InsertLocked(std::move(job));
      const bool head = queue_.front().get() == inserted;
      lock_.UnlockWrite();
      if (head) host_.WakeMainLoop();
      return;
    }
    std::this_thread::yield();
  }
}

bool JobScheduler::MayDelete(const Job& job, const UserEntry* user) {
  if (user == nullptr || user->HasRight(kRightAdmin) || user->key() == job.user) return true;
  const int right = SchedulerDeleteRight(job.type);
  return right >= 0 && user->HasRight(static_cast<size_t>(right));
}

bool JobScheduler::DeleteJob(int64_t id, const UserEntry* user, std::unique_ptr<ServerDatabase>* slot) {
  const std::lock_guard<std::mutex> running(run_mutex_);
  bool deleted = false;
  {
    const SchedulerWriteHold hold(lock_);
    const auto found =
        std::find_if(queue_.begin(), queue_.end(), [id](const std::unique_ptr<Job>& job) { return job->id == id; });
    if (found != queue_.end() && MayDelete(**found, user)) {
      std::unique_ptr<Job> job = std::move(*found);
      queue_.erase(found);
      deleted = job->DeleteFromDatabase(0, slot);
      // A job whose row stays waits, deleted, for its next try.
      if (!deleted) InsertLocked(std::move(job));
    }
  }
  if (deleted) return true;
  for (Job* job : running_jobs_) {
    if (job->id == id && MayDelete(*job, user)) return job->DeleteFromDatabase(0, slot);
  }
  return false;
}

bool JobScheduler::IsScanFilesRunning() const {
  if (scan_files_runs_.load(std::memory_order_acquire) != 0) return true;
  const std::lock_guard<std::mutex> hold(run_mutex_);
  return std::any_of(running_jobs_.begin(), running_jobs_.end(),
                     [](const Job* job) { return job->type == kJobTypeScanFiles && job->IsInProgress(); });
}

}  // namespace vantorel
