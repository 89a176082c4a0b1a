// The job's row in the job table and its rows in the job log: one call of a
// stored routine each, on the shared main connection under its mutex or on
// the caller's own connection.
#include <sql.h>
#include <sqlext.h>

#include <mutex>
#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/local_timestamp.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/job_procedures.h"
#include "scheduler/job_host.h"
#include "scheduler/model/job.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// The long-text column sizes of the two character kinds.
constexpr uint32_t kJobWideLongTextSize = 1073741823;
constexpr uint32_t kJobNarrowLongTextSize = 2147483647;
constexpr uint32_t kJobNameColumnSize = 128;
constexpr uint32_t kJobDetailColumnSize = 800;
// Seconds between the attempts to delete a row that could not be removed.
constexpr int64_t kJobRetryGrid = 3600;

// The connection of one call: the caller's slot, or the shared main
// connection with the main-database mutex held until the call is over.
class JobConnection {
 public:
  // A caller's own connection needs no lock. For the shared one the mutex is taken before the
  // pointer is fetched and is released by the destructor, so the object has to live as long as the
  // connection is used.
  JobConnection(JobHost& host, std::unique_ptr<ServerDatabase>* slot) {
    if (slot != nullptr) {
      opened_ = host.OpenMainDatabase(*slot);
      if (opened_) database_ = slot->get();
      return;
    }
    hold_ = host.LockMainDatabase();
    database_ = host.MainDatabase();
  }
  // False when the slot could not be filled.
  bool opened() const { return opened_; }
  // Null when there is no connection.
  Database* database() const { return database_; }

 private:
  // Stays empty for a caller's slot. The mutex is recursive, so a thread that already holds it can
  // still make a call.
  std::unique_lock<std::recursive_timed_mutex> hold_;
  Database* database_ = nullptr;
  // Only a slot can turn this false; a missing shared connection shows as a null database instead.
  bool opened_ = true;
};

// The first two are kept apart because DeleteFromDatabase plans a retry when there was no
// database, but returns at once when a call failed.
enum class JobCallOutcome : uint8_t { kNoDatabase, kFailed, kAnswered };

// Runs `routine` with `arguments`; kAnswered with the routine's status.
JobCallOutcome CallJobRoutine(JobHost& host, std::unique_ptr<ServerDatabase>* slot, const RoutineDescriptor& routine,
                              const std::vector<RoutineArgument>& arguments, int32_t& status) {
  const JobConnection connection(host, slot);
  if (!connection.opened()) return JobCallOutcome::kFailed;
  Database* database = connection.database();
  if (database == nullptr) return JobCallOutcome::kNoDatabase;
  NSquemot::GeneralLog* log = &host.InstanceLog();
  RoutineCall call(*database, log, routine);
  status = 0;
  if (!call.Start(&status, arguments)) {
    static_cast<void>(AbandonRoutineCall(call, *database, log));
    return JobCallOutcome::kFailed;
  }
  // The result sets are read to their end because ODBC guarantees a routine's return status only
  // after all of them were consumed.
  while (call.NextSet()) {
  }
  // The outcome is kept first, since the statement has to be released whether or not the call
  // ended well.
  const bool finished = call.Finish();
  ReleaseStatement(*database, log);
  return finished ? JobCallOutcome::kAnswered : JobCallOutcome::kFailed;
}

// Argument() hands out pointers into this object, so it must stay in place until the call is over.
// An indicator of SQL_NULL_DATA sends NULL instead of the number.
struct JobNumberValue {
  explicit JobNumberValue(int64_t number) : value(number) {}
  int64_t value;
  SQLLEN indicator = 0;
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
};

struct JobStampValue {
  explicit JobStampValue(const SQL_TIMESTAMP_STRUCT& time) : stamp(time) {}
  SQL_TIMESTAMP_STRUCT stamp;
  SQLLEN indicator = sizeof(SQL_TIMESTAMP_STRUCT);
  // The size 23 is the length of a timestamp with 3 fraction digits: 19 characters to the seconds,
  // the point and the 3 digits.
  RoutineArgument Argument() { return {&stamp, 0, 23, &indicator, SQL_TYPE_TIMESTAMP, 3}; }
};

// A text parameter of the instance's character kind: variable text of
// `column_size`, or long text when `column_size` is 0. The buffer is the
// terminated copy of the value, bound as terminated (`terminated`) or with
// its length; none binds NULL.
template <typename Text>
struct JobTextValue {
  JobTextValue(std::optional<std::basic_string_view<typename Text::value_type>> value, bool unicode,
               uint32_t column_size, bool terminated) {
    if (value) {
      text.assign(value->data(), value->size());
      // The length is in bytes, not characters: a bound u"abc" counts 6. With a length, a zero
      // character inside the text does not end it.
      indicator = terminated ? SQL_NTS : static_cast<SQLLEN>(text.size() * sizeof(typename Text::value_type));
    }
    // The buffer's character width decides the C type and the instance's setting the SQL type. The
    // two may differ, and the driver then converts.
    constexpr bool kWide = sizeof(typename Text::value_type) == 2;
    c_type = kWide ? SQL_C_WCHAR : SQL_C_CHAR;
    if (column_size != 0) {
      sql_type = unicode ? SQL_WVARCHAR : SQL_VARCHAR;
      size = column_size;
    } else {
      sql_type = unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
      size = unicode ? kJobWideLongTextSize : kJobNarrowLongTextSize;
    }
  }
  RoutineArgument Argument() {
    // The buffer size includes the terminator, so u"abc" gives 8 bytes. The pointer leads into
    // `text`, which must not be moved or changed after this.
    const auto bytes = static_cast<int32_t>((text.size() + 1) * sizeof(typename Text::value_type));
    return {text.data(), bytes, size, &indicator, sql_type, 0, c_type};
  }
  Text text;
  SQLLEN indicator = SQL_NULL_DATA;
  uint32_t size = 0;
  int16_t sql_type = 0;
  int16_t c_type = 0;
};

bool JobUnicodeTexts(const JobHost& host) { return host.Settings().Flag(flag::unicodedb); }

}  // namespace

bool Job::AddToDatabase(std::optional<std::u16string_view> xml, std::unique_ptr<ServerDatabase>* slot) {
  if (host == nullptr) return false;
  const bool unicode = JobUnicodeTexts(*host);
  JobNumberValue job_id(id);
  JobNumberValue job_user(user);
  JobNumberValue job_impersonator(impersonator);
  // No impersonator is stored as NULL, not as user 0; an empty name is treated the same way below.
  if (impersonator == 0) job_impersonator.indicator = SQL_NULL_DATA;
  JobNumberValue job_type(type);
  JobStampValue start(LocalTimestampOf(next_run));
  JobTextValue<std::u16string> job_name(name.empty() ? std::nullopt : std::optional<std::u16string_view>(name), unicode,
                                        kJobNameColumnSize, true);
  JobTextValue<std::u16string> data(xml, unicode, 0, true);
  int32_t status = 0;
  const JobCallOutcome outcome =
      CallJobRoutine(*host, slot, AddJobRoutine(),
                     {job_id.Argument(), job_user.Argument(), job_impersonator.Argument(), job_type.Argument(),
                      start.Argument(), job_name.Argument(), data.Argument()},
                     status);
  if (outcome != JobCallOutcome::kAnswered || status != 0) return false;
  // The marks are set only after the routine answered 0. DeleteFromDatabase relies on the first to
  // know there is a row, UpdateRunCount on the second.
  SetState(kJobHasRow);
  SetOptions(kJobInDb);
  return true;
}

bool Job::DeleteFromDatabase(int64_t retry_time, std::unique_ptr<ServerDatabase>* slot) {
  // The job counts as deleted from here on, even if its row cannot be removed below.
  SetState(kJobDeleted);
  if ((State() & kJobHasRow) == 0) return true;
  if (host == nullptr) return false;
  JobNumberValue job_id(id);
  int32_t status = 0;
  const JobCallOutcome outcome = CallJobRoutine(*host, slot, DeleteJobRoutine(), {job_id.Argument()}, status);
  // A failed call leaves the plan and the run untouched; only a missing database or a status other
  // than 0 leads on to the retry.
  if (outcome == JobCallOutcome::kFailed) return false;
  if (outcome == JobCallOutcome::kAnswered && status == 0) {
    ClearState(kJobHasRow);
    return true;
  }
  if (retry_time == kNoJobTime) return false;
  // The row stays: try again on a one-hour grid from the old next run.
  end_time = kNoJobTime;
  plan = JobPlan{kPlanInterval, kJobRetryGrid};
  // The hourly plan is borrowed for this one computation: an old run at 10:20 and a retry time of
  // 12:05 give 12:20. The kind is then cleared so that the job does not go on repeating.
  static_cast<void>(ComputeNextRun(retry_time));
  plan.kind = kPlanNone;
  return false;
}

bool Job::UpdateRunCount() {
  // A job that is not kept in the table has no count to write, which is a success.
  if ((Options() & kJobInDb) == 0) return true;
  if (host == nullptr) return false;
  JobNumberValue job_id(id);
  JobNumberValue count(run_number);
  int32_t status = 0;
  return CallJobRoutine(*host, nullptr, JobCountRoutine(), {job_id.Argument(), count.Argument()}, status) ==
             JobCallOutcome::kAnswered &&
         status == 0;
}

namespace {

// One body serves narrow and wide messages, as only Argument() is needed from them. It uses
// `job.host` unchecked, so both callers test it first.
template <typename Message>
bool WriteJobLogRow(Job& job, uint8_t status, Message& message, std::optional<std::string_view> output) {
  JobHost& host = *job.host;
  const int64_t milliseconds = host.NowMilliseconds();
  JobNumberValue job_id(job.id);
  JobNumberValue order(job.run_number);
  JobStampValue due(LocalTimestampOf(job.DueTime()));
  JobNumberValue row_status(status);
  // Seconds and fraction come from one clock reading, so they belong together. The fraction is in
  // nanoseconds: 5250 ms gives 5 s and 250000000.
  JobStampValue perf(LocalTimestampOf(milliseconds / 1000, static_cast<uint32_t>(milliseconds % 1000) * 1000000U));
  JobTextValue<std::string> out(output, JobUnicodeTexts(host), 0, false);
  int32_t answer = 0;
  return CallJobRoutine(host, nullptr, AddJobLogRoutine(),
                        {job_id.Argument(), order.Argument(), due.Argument(), row_status.Argument(), message.Argument(),
                         perf.Argument(), out.Argument()},
                        answer) == JobCallOutcome::kAnswered &&
         answer == 0;
}

}  // namespace

bool Job::LogRun(uint8_t status, std::optional<std::string_view> message, std::optional<std::string_view> output) {
  if (host == nullptr) return false;
  JobTextValue<std::string> detail(message, JobUnicodeTexts(*host), kJobDetailColumnSize, false);
  return WriteJobLogRow(*this, status, detail, output);
}

bool Job::LogRunWide(uint8_t status, std::optional<std::u16string_view> message,
                     std::optional<std::string_view> output) {
  if (host == nullptr) return false;
  JobTextValue<std::u16string> detail(message, JobUnicodeTexts(*host), kJobDetailColumnSize, false);
  return WriteJobLogRow(*this, status, detail, output);
}

}  // namespace vantorel
