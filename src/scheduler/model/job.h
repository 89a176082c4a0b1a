#pragma once
// A unit of work an instance runs at planned times: once, repeatedly by its
// repeat plan, and after a failed run by its failsafe plan. Every job kind
// derives from `Job`, which holds what they share (identity, owner, state,
// validity window, both plans), computes the next runs and checks the
// owner's rights. A job is also a log: what its run logs goes on to the
// instance log and, when asked, into the job's log rows.
#include <QDomElement>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"

namespace NSquemot {
class Buffer;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class JobHost;
class JobScheduler;
class ServerDatabase;
class UserEntry;

// Times are signed seconds since 1970-01-01 UTC; -1 is none.
inline constexpr int64_t kNoJobTime = -1;

// Job types and the words the job XML and the job listing use for them.
inline constexpr int64_t kJobTypeInThread = -1;  // the built-in jobs, run in the service thread
inline constexpr int64_t kJobTypeSystem = 0;
inline constexpr int64_t kJobTypeImport = 1;
inline constexpr int64_t kJobTypeExport = 2;
inline constexpr int64_t kJobTypeForceImport = 3;
inline constexpr int64_t kJobTypeScanFiles = 4;
inline constexpr int64_t kJobTypeService = 5;
inline constexpr int64_t kJobTypeAction = 6;
inline constexpr int64_t kJobTypeRequest = 7;
inline constexpr int64_t kJobTypeOptimizeFiles = 8;
inline constexpr int64_t kJobTypeManage = 9;
inline constexpr int64_t kJobTypeStore = 10;
// "inthread", "system", "import", ... "store"; "unknown" for any other type.
const char* JobTypeWord(int64_t type);

// State bits (changed by several threads: a deletion may mark a running job).
inline constexpr uint8_t kJobDeleted = 0x01;
inline constexpr uint8_t kJobHasRow = 0x02;
inline constexpr uint8_t kJobInvalid = 0x04;
inline constexpr uint8_t kJobSaved = 0x08;
inline constexpr uint8_t kJobInProgress = 0x10;
inline constexpr uint8_t kJobWhenPaused = 0x20;
inline constexpr uint8_t kJobWhenOff = 0x40;
inline constexpr uint8_t kJobLastFailed = 0x80;

// Option bits.
inline constexpr uint8_t kJobDbLog = 0x01;
inline constexpr uint8_t kJobFromEnd = 0x02;
inline constexpr uint8_t kJobInDb = 0x04;
inline constexpr uint8_t kJobByAction = 0x08;
inline constexpr uint8_t kJobHasImpersonator = 0x10;

// Plan kinds.
inline constexpr uint8_t kPlanNone = 0;
inline constexpr uint8_t kPlanInterval = 1;  // value: seconds, never 0
inline constexpr uint8_t kPlanYears = 2;     // value: N (low 32 bits)
inline constexpr uint8_t kPlanMonths = 3;    // value: N (low 32 bits)
inline constexpr uint8_t kPlanWeekly = 4;    // value: day mask in the low byte, N weeks in bits 32-63

// Job-log row status: a run succeeded, failed, was skipped while paused, or
// a message was logged during a run.
inline constexpr uint8_t kJobLogSucceeded = 0;
inline constexpr uint8_t kJobLogFailed = 1;
inline constexpr uint8_t kJobLogSkipped = 2;
inline constexpr uint8_t kJobLogMessage = 4;
// The longest row text a logged message makes, in UTF-16 units.
inline constexpr std::size_t kJobLogTextUnits = 800;

// The answers of `CheckRights` and `BindUserContext`.
inline constexpr int kJobRightsGranted = 0;
inline constexpr int kJobUserMissing = 1;
inline constexpr int kJobTypeRightMissing = 2;
inline constexpr int kJobRepeatRightMissing = 3;

// The right a job type needs besides the admin right; -1 for none (a type
// that is no job kind).
int JobTypeRight(int64_t type);

struct JobPlan {
  uint8_t kind = kPlanNone;
  uint64_t value = 0;

  // Bit 0 Sunday ... bit 6 Saturday.
  static JobPlan Weekly(uint8_t day_mask, uint32_t weeks) { return {kPlanWeekly, (uint64_t{weeks} << 32) | day_mask}; }
  uint8_t DayMask() const { return static_cast<uint8_t>(value & 0xFF); }
  // N of a calendar plan: years, months or weeks per cycle.
  uint32_t Count() const {
    return kind == kPlanWeekly ? static_cast<uint32_t>(value >> 32) : static_cast<uint32_t>(value);
  }
  bool operator==(const JobPlan&) const = default;
};

// The plan used after a failed run. A relative plan counts from the failed
// run; one that names an absolute start ("from-", "at-", a day of the month
// or year, a weekly plan without named days) is not relative.
struct FailsafePlan {
  JobPlan plan;
  int64_t next_run = kNoJobTime;
  uint8_t relative = 1;
};

// A read hold on a user entry, released when it goes.
struct UserEntryHoldRelease {
  void operator()(UserEntry* entry) const;
};
using UserEntryHold = std::unique_ptr<UserEntry, UserEntryHoldRelease>;

// What every kind's constructor takes, in the order the kinds' constructors
// take it: the instance, the scheduler, the job element, the user, the
// impersonator, the connection slot, the id, the name, the next run and the
// run number; and the type, which the job factory fills in. A job an
// actions request adds has the requester as user, the impersonating user
// when the request impersonates, the request's main-database holder as
// slot, id 0, no name, next run -1 and run number 1; a loaded job has its
// stored values and no slot.
struct JobArguments {
  JobHost* host = nullptr;
  JobScheduler* scheduler = nullptr;
  QDomElement element;
  int64_t user = 0;
  std::optional<int64_t> impersonator;
  std::unique_ptr<ServerDatabase>* slot = nullptr;
  int64_t id = 0;
  std::u16string name;
  int64_t next_run = kNoJobTime;
  int64_t run_number = 1;
  int64_t type = kJobTypeInThread;
};

class Job : public NSquemot::GeneralLog {
 public:
  // A built-in job: id 0, user 0, run number 1, type -1, no flags, no next
  // run, no end, no plans. `host` and `scheduler` are not owned.
  Job(JobHost* job_host, JobScheduler* job_scheduler, std::u16string job_name);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Deletes the job's row when the job is deleted and still has one.
  ~Job() override;

  // The first step of every kind's constructor: sets the fields from
  // `arguments`, then reads the common attributes of `element` (validity,
  // run-as, repeat, failsafe and the four flags). Any failure only sets the
  // invalid bit; the caller reports it.
  void ConstructFromXml(const JobArguments& arguments, const QDomElement& element);
  // The last step of every kind's constructor, for a job that is not
  // invalid: a loaded job (an id given) is marked saved, has-row and in-db;
  // a new one draws its id from the scheduler and writes its row with the
  // job element as its text through the arguments' slot, and is marked
  // saved when that succeeded.
  void SaveConstructed(const JobArguments& arguments);

  // The validity window, from a lower-cased text (empty: none): "once",
  // "still", "today", or "from-<date-time>" with an optional
  // "to-<date-time>". False for anything else, and for a date-time with
  // fewer than a date or a field out of range.
  [[nodiscard]] bool ParseValidity(std::string_view text);
  // The repeat plan (or, with `failsafe`, the failsafe plan) from a
  // lower-cased text (empty or "none": no plan). A repeat plan needs
  // `may_repeat`. False for a text the plan grammar refuses.
  [[nodiscard]] bool ParsePlan(std::string_view text, bool may_repeat, bool failsafe);

  // Advances `time` by `plan` to the first run at or after `now` (0: the
  // host's clock); false when there is no further run. A run past the end
  // of validity becomes end + 1, so the job comes due once more and goes.
  [[nodiscard]] bool ComputePlanNextRun(const JobPlan& job_plan, int64_t& time, int64_t now) const;
  // Advances the repeat plan and, while the last run counts as failed, the
  // failsafe plan; true when either has a further run.
  [[nodiscard]] bool ComputeNextRun(int64_t now);
  // When the scheduler runs the job.
  int64_t DueTime() const;
  // The planned run before the next run.
  int64_t PreviousRun() const;

  // Whether the job's user may run a job of `type` with this job's plan:
  // 0, or 1 (no such user), 2 (no right for the type), 3 (no right to
  // repeat). With `entry` the user's entry stays read-held there on 0. A job
  // without a user passes when no entry is asked for.
  [[nodiscard]] int CheckRights(int64_t job_type, UserEntryHold* entry) const;
  // Binds the job's user to `context` (which keeps the holds) and marks the
  // impersonator there; 0, or 1 (not bound), 2 or 3 as `CheckRights`, with
  // the type rights that a run acting as its user tests.
  [[nodiscard]] int BindUserContext(int64_t job_type, NSquemot::RequestContext& context) const;

  bool IsRecurring() const { return (State() & kJobDeleted) == 0 && plan.kind != kPlanNone; }
  bool IsSaved() const { return (State() & kJobSaved) != 0; }
  bool IsInvalid() const { return (State() & kJobInvalid) != 0; }
  bool IsInProgress() const { return (State() & kJobInProgress) != 0; }
  bool HasImpersonator() const { return (Options() & kJobHasImpersonator) != 0; }

  uint8_t State() const { return state.load(std::memory_order_acquire); }
  void SetState(uint8_t bits) { state.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearState(uint8_t bits) { state.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  uint8_t Options() const { return options.load(std::memory_order_acquire); }
  void SetOptions(uint8_t bits) { options.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearOptions(uint8_t bits) { options.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }

  // Message forwarding. A known id goes on to the instance log; with db-log
  // and in-db every id also makes a job-log row (status 4) of at most 800
  // UTF-16 units. Wide texts arrive here as UTF-8.
  uint32_t LogText(uint32_t id, const char* text) override;
  // A job keeps nothing.
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  // The job-table writers, each one call of its routine on the main
  // database. Without `slot` they use the shared main connection under the
  // main-database mutex; with one, the slot's own connection, opened into it
  // when it is empty.
  //
  // Writes the job's row (`xml`: the job element, none for NULL; the name is
  // NULL when empty); true, with has-row and in-db set, when the routine
  // answered 0.
  [[nodiscard]] bool AddToDatabase(std::optional<std::u16string_view> xml, std::unique_ptr<ServerDatabase>* slot);
  // Marks the job deleted and its row too; true when the job has no row (any
  // more). When the row stays (the routine refused, or there is no main
  // database) and `retry_time` is not -1, the job is moved onto a one-hour
  // grid from its next run, so that the scheduler tries again later.
  [[nodiscard]] bool DeleteFromDatabase(int64_t retry_time, std::unique_ptr<ServerDatabase>* slot = nullptr);
  // Stores the run number; true at once for a job not in the job table.
  [[nodiscard]] bool UpdateRunCount();
  // One job-log row on the shared connection: the run number, the due time,
  // `status`, the message (none: NULL) and the output (none: NULL).
  [[nodiscard]] virtual bool LogRun(uint8_t status, std::optional<std::string_view> message,
                                    std::optional<std::string_view> output);
  [[nodiscard]] virtual bool LogRunWide(uint8_t status, std::optional<std::u16string_view> message,
                                        std::optional<std::string_view> output);
  // The kind's run; true on success.
  [[nodiscard]] virtual bool Execute() = 0;
  // The job element of the job listing (with the listing) and the
  // attributes a kind adds to it just before "/>" (none in `Job`).
  virtual void WriteXml(NSquemot::Buffer& out, bool running);
  virtual void WriteExtraAttributes(NSquemot::Buffer& out);

  // Not owned.
  JobScheduler* scheduler = nullptr;
  JobHost* host = nullptr;
  int64_t id = 0;
  // The user the job runs as; 0 = none.
  int64_t user = 0;
  // Who stands behind the job: the impersonating user of the request that
  // made it, or the author when run-as applies. Valid with kJobHasImpersonator.
  int64_t impersonator = 0;
  int64_t run_number = 1;
  int64_t type = kJobTypeInThread;
  std::atomic<uint8_t> state{0};
  std::atomic<uint8_t> options{0};
  std::u16string name;  // empty: none
  int64_t next_run = kNoJobTime;
  int64_t end_time = kNoJobTime;
  JobPlan plan;
  std::unique_ptr<FailsafePlan> failsafe;

 private:
  int64_t CurrentTime() const;
  // The run-as step of the construction: false makes the job invalid.
  bool ApplyRunAs(std::string_view value);
};

}  // namespace vantorel
