// The history stamp of a save and the change stamps of the documents that
// attach the saved one.
#include "documents/history/history_stamp.h"

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/local_timestamp.h"
#include "definitions/nodes/change_stamp_procedures.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/identity/request_context.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kMsgStampStatus = 1000083;

// The local date goes out as a short date-time when the setting asks for it.
constexpr std::uint32_t kStampSmallDateSize = 16;

// Lets the statement go after a call: parameters and cursor, or the whole
// statement after a failure.
void ReleaseStampStatement(Database& connection, bool failed, NSquemot::GeneralLog* log) {
  // After a failed call the test short-circuits straight to the full reset. After a good call the
  // reset runs only when one of the two lighter steps fails.
  if (failed || !connection.ResetParams(log) || !connection.CloseCursor(log)) {
    (void)connection.ResetStatement(log, false);  // logged on failure
  }
}

}  // namespace

// Derives all three times from a single clock reading, so date, time and universal time describe
// the same instant. `caller` is kept as a bare pointer and must outlive any use made of it through
// the stamp.
HistoryStamp::HistoryStamp(bool small_date_time, const NSquemot::RequestContext* request_caller,
                           HistoryAttributes history_attributes, bool this_document_only, const timespec* now)
    : caller(request_caller), attributes(std::move(history_attributes)) {
  // Both settings together give 0x01 | 0x04 = 0x05; any history attribute then adds 0x02, which
  // makes 0x07.
  flags = static_cast<std::uint8_t>((small_date_time ? kStampSmallDateTime : 0) |
                                    (this_document_only ? kStampThisDocumentOnly : 0));
  // This reads the member, as the parameter has been moved from. A label that is present but empty
  // still counts.
  if (attributes.label.has_value() || attributes.history_key.has_value() || attributes.history_date.has_value() ||
      attributes.option_a.has_value() || attributes.option_b.has_value()) {
    flags |= kStampOptionsDue;
  }
  if (attributes.label.has_value() && attributes.label->size() > kHistoryLabelMaximum)
    attributes.label->resize(kHistoryLabelMaximum);
  timespec clock{};
  if (now != nullptr) {
    clock = *now;
  } else {
    (void)clock_gettime(CLOCK_REALTIME, &clock);
  }
  const std::time_t seconds = clock.tv_sec;
  (void)NSquemot::TimeToUtcDateTimeFields(seconds, universal_time);
  // The fraction is cut to whole milliseconds but stays in nanoseconds: 123456789 ns becomes 123
  // ms and is stored as 123000000.
  const auto milliseconds = static_cast<std::uint32_t>(clock.tv_nsec / 1000000);
  universal_time.fraction = milliseconds * NSquemot::kNanosecondsPerMillisecond;
  NSquemot::DateTimeFields local{};
  (void)NSquemot::TimeToDateTimeFields(seconds, local);
  // One local time is split in two: 5 March 2024, 14:05:09 gives `local_date` 2024-03-05 00:00:00
  // and `local_time` 1900-01-01 14:05:09.
  local_date = local;
  local_date.hour = local_date.minute = local_date.second = 0;
  local_time = local;
  local_time.year = 1900;
  local_time.month = 1;
  local_time.day = 1;
}

// Each node is stamped on main and then on the archive before the next node's turn. A failure ends
// the loop at once; stamps already made are not undone here, which leaves that to the caller.
// Without dependents nothing runs and the result is true.
bool HistoryStamp::WriteHistory(Database& main, Database& archive, std::int64_t user_key,
                                const std::int64_t* impersonator, NSquemot::GeneralLog* log) const {
  const bool small = (flags & kStampSmallDateTime) != 0;
  for (const auto& [id, dependent] : dependents) {
    // The arguments are passed by address, so these copies and their indicators must stay alive
    // and unchanged until both calls for the node have finished.
    std::int64_t key = dependent.key;
    SQL_TIMESTAMP_STRUCT date = SqlTimestampOf(local_date);
    SQL_TIMESTAMP_STRUCT time = SqlTimestampOf(local_time);
    SQL_TIMESTAMP_STRUCT universal = SqlTimestampOf(universal_time);
    std::int64_t user = user_key;
    // The 0 is only a filler: with a null impersonator the SQL_NULL_DATA indicator makes the
    // parameter NULL, whatever the value holds.
    std::int64_t impersonating = impersonator != nullptr ? *impersonator : 0;
    SQLLEN key_indicator = sizeof(key);
    SQLLEN date_indicator = sizeof(date);
    SQLLEN time_indicator = sizeof(time);
    SQLLEN user_indicator = sizeof(user);
    SQLLEN impersonator_indicator =
        impersonator != nullptr ? static_cast<SQLLEN>(sizeof(impersonating)) : SQL_NULL_DATA;
    SQLLEN universal_indicator = sizeof(universal);
    const std::u16string id_text = [id = id]() {
      const std::string digits = std::to_string(id);
      return std::u16string(digits.begin(), digits.end());
    }();
    for (const bool on_archive : {false, true}) {
      Database& connection = on_archive ? archive : main;
      // The arguments carry no names, so their order here is what ties them to the procedure's
      // parameters. Only the date follows the small date-time setting; the time keeps full
      // precision.
      std::vector<RoutineArgument> arguments{
          {&key, 0, 0, &key_indicator},
          {&date, sizeof(date), small ? kStampSmallDateSize : kTimestampParameterSize, &date_indicator,
           SQL_TYPE_TIMESTAMP, small ? std::int16_t{0} : kTimestampParameterDigits},
          {&time, sizeof(time), kTimestampParameterSize, &time_indicator, SQL_TYPE_TIMESTAMP,
           kTimestampParameterDigits},
          {&user, 0, 0, &user_indicator},
          {&impersonating, 0, 0, &impersonator_indicator}};
      // The archive's procedure takes the universal time as a sixth argument; main's gets five.
      if (on_archive) {
        arguments.push_back({&universal, sizeof(universal), kTimestampParameterSize, &universal_indicator,
                             SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
      }
      const RoutineDescriptor routine = ChangeStampRoutine(id_text, on_archive);
      std::int32_t status = 0;
      bool ok = false;
      {
        // The inner scope destroys the call object before its statement is released below.
        RoutineCall call(connection, log, routine);
        ok = call.Start(&status, arguments);
        // Finish stands on the left of && so that it also runs after a failed Start. The status is
        // looked at only after it, since ODBC guarantees a return value only once the results are
        // consumed.
        ok = call.Finish() && ok;
      }
      // Releasing before the status test leaves the statement free on the non-zero status path
      // too.
      ReleaseStampStatement(connection, !ok, log);
      if (!ok) return false;
      if (status != 0) {
        const std::string value = std::to_string(status);
        if (log != nullptr) (void)log->LogText(kMsgStampStatus, value.c_str());
        return false;
      }
    }
  }
  return true;
}

// Copies each attribute that is present and sets its presence bit, which is how readers tell a
// missing value from a zero or empty one. The time of the save is not part of the result;
// FileVersionEntry passes it separately.
VersionDetails HistoryStamp::Details(std::int64_t author, const std::int64_t* impersonator,
                                     std::u16string_view folder_version) const {
  VersionDetails details;
  details.author = author;
  // substr stops at the end of the text, so a short or empty version is taken whole.
  details.version.assign(folder_version.substr(0, kVersionTextMaximum));
  if (impersonator != nullptr) {
    details.presence |= kVersionHasImpersonator;
    details.impersonator = *impersonator;
  }
  if (attributes.label.has_value()) {
    details.presence |= kVersionHasLabel;
    details.label = *attributes.label;
  }
  if (attributes.history_date.has_value()) {
    details.presence |= kVersionHasHistoryDate;
    details.history_date = *attributes.history_date;
  }
  if (attributes.option_a.has_value()) {
    details.presence |= kVersionHasOptionA;
    details.option_a = *attributes.option_a;
  }
  if (attributes.option_b.has_value()) {
    details.presence |= kVersionHasOptionB;
    details.option_b = *attributes.option_b;
  }
  if (attributes.history_key.has_value()) {
    details.presence |= kVersionHasHistoryKey;
    details.history_key = *attributes.history_key;
  }
  return details;
}

// Leaves `new_document` at its default. The author and impersonator come from the caller, because
// the stamp does not store them.
void FileVersionEntry(Document& document, const HistoryStamp& stamp, std::int64_t history_id, std::int64_t author,
                      const std::int64_t* impersonator, std::u16string_view folder_version) {
  document.FileVersion(history_id, stamp.universal_time, stamp.Details(author, impersonator, folder_version));
}

}  // namespace vantorel
