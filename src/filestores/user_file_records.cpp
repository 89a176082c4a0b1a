/*
 * Runs the database routines that test, add and remove the records tying a file path to a key.
 * Each call looks up its descriptor, hands over arguments that point at local buffers, goes
 * through the result sets and finishes before the statement is released. Adding and removing share
 * CallFileRecordRoutine, while the test has its own sequence because it fetches a row.
 */
#include "filestores/user_file_records.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>

#include "database/routines/routine_buffers.h"
#include "database/statements/local_timestamp.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"

namespace vantorel {

bool CallFileRecordRoutine(Database& database, GeneralLog* log, std::u16string_view name,
                           const std::vector<RoutineArgument>& arguments, int32_t& status) {
  const RoutineDescriptor* routine = FileStoreRoutine(name);
  if (routine == nullptr) return false;
  RoutineCall call(database, log, *routine);
  if (!call.Start(&status, arguments)) return AbandonRoutineCall(call, database, log);
  // ODBC makes output values available only once all result sets are used up, so the sets are
  // passed over before `status` counts.
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  return done;
}

bool CallTestFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key, bool& allowed,
                        std::optional<std::u16string>& stored_name) {
  // `allowed` stays false on every failing return, but `stored_name` may already be filled when a
  // later step fails; use it only after true.
  allowed = false;
  stored_name.reset();
  const RoutineDescriptor* routine = FileStoreRoutine(u"prtestfile");
  if (routine == nullptr) return false;
  RoutineTextBuffer asked(kFileRecordTextRoom);
  asked.Set(path);
  RoutineInt64Value owner{key};
  int32_t status = 0;
  RoutineCall call(database, log, *routine);
  if (!call.Start(&status, {asked.Argument(), owner.Argument()}) || !call.NextSet()) {
    return AbandonRoutineCall(call, database, log);
  }
  RoutineTextBuffer name(kFileRecordTextRoom);
  if (!name.Bind(database, log, 1)) return AbandonRoutineCall(call, database, log);
  // No row is not a failure: the name just stays empty, and `allowed` depends on the status alone.
  if (database.Fetch(log)) stored_name = name.Text();
  // The column is bound to the local `name`, so it is unbound before that buffer goes out of
  // scope.
  if (!database.UnbindCols(log)) return AbandonRoutineCall(call, database, log);
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  if (!done) return false;
  allowed = status != 0;
  return true;
}

bool CallDeleteFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key, bool& removed) {
  removed = false;
  RoutineTextBuffer stored(kFileRecordTextRoom);
  stored.Set(path);
  RoutineInt64Value owner{key};
  int32_t status = 0;
  if (!CallFileRecordRoutine(database, log, u"prdelfile", {stored.Argument(), owner.Argument()}, status)) return false;
  removed = status != 0;  // the number of records removed
  return true;
}

bool CallAddFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key,
                       std::optional<std::u16string_view> name, bool uploaded) {
  RoutineTextBuffer stored(kFileRecordTextRoom);
  stored.Set(path);
  RoutineInt64Value owner{key};
  // The time is in UTC. The 23 and 3 passed with it fit a timestamp with milliseconds: 19
  // characters up to the seconds, a point and three digits.
  SQL_TIMESTAMP_STRUCT now = UtcTimestampOf(std::chrono::system_clock::now());
  SQLLEN now_indicator = sizeof now;
  RoutineTextBuffer file_name(kFileRecordTextRoom);  // NULL unless a name is given
  if (name) file_name.Set(*name);
  unsigned char flag = uploaded ? 1 : 0;
  SQLLEN flag_indicator = sizeof flag;
  int32_t status = 0;  // the procedure's answer is not looked at
  return CallFileRecordRoutine(database, log, u"praddfile",
                               {stored.Argument(),
                                owner.Argument(),
                                {&now, 0, 23, &now_indicator, SQL_TYPE_TIMESTAMP, 3},
                                file_name.Argument(),
                                {&flag, 0, 0, &flag_indicator}},
                               status);
}

}  // namespace vantorel
