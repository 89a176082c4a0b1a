#include "database/logon/logon_routines.h"

#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

RoutineDescriptor AddLogon(RoutineType id_type) {
  return {u"praddlogon",
          true,
          {{u"pwd", RoutineType::kBigInt, ParamDirection::kInput},
           {u"userid", RoutineType::kBigInt, ParamDirection::kInput},
           {u"spid", id_type, ParamDirection::kOutput}},
          {}};
}

RoutineDescriptor RemoveLogon(RoutineType id_type) {
  return {u"prdellogonex",
          true,
          {{u"lid", id_type, ParamDirection::kInput}, {u"pwd", RoutineType::kBigInt, ParamDirection::kInput}},
          {}};
}

}  // namespace

const RoutineDescriptor& AddLogonRoutine(uint8_t dialect) {
  static const RoutineDescriptor sql_server = AddLogon(RoutineType::kSmallInt);
  static const RoutineDescriptor postgres = AddLogon(RoutineType::kInt);
  return dialect == kDialectSqlServer ? sql_server : postgres;
}

const RoutineDescriptor& RemoveLogonRoutine(uint8_t dialect) {
  static const RoutineDescriptor sql_server = RemoveLogon(RoutineType::kSmallInt);
  static const RoutineDescriptor postgres = RemoveLogon(RoutineType::kInt);
  return dialect == kDialectSqlServer ? sql_server : postgres;
}

const RoutineDescriptor& RemoveAllLogonsRoutine() {
  static const RoutineDescriptor routine{u"prdellogons", true, {}, {}};
  return routine;
}

bool CallLogonRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine, int32_t* status,
                      const std::vector<RoutineArgument>& arguments) {
  RoutineCall call(database, log, routine);
  if (!call.Start(status, arguments)) {
    (void)call.Finish();  // after a failed Start it only rolls back and resets: its answer adds nothing
    (void)database.ResetStatement(log, false);  // already failing; a failed reset is logged
    return false;
  }
  while (call.NextSet()) {
  }
  // Status and outputs are in place once every set has been passed; on
  // PostgreSQL this also commits the call's own transaction, without which
  // nothing happened.
  const bool done = call.Finish();
  // The bound buffers belong to the caller's frame: the statement lets go of
  // them whatever happens next.
  if (!database.ResetParams(log) || !database.CloseCursor(log))
    (void)database.ResetStatement(log, false);  // logged on failure
  return done;
}

}  // namespace vantorel
