/*
 * Calls the removal routines on a given connection and turns their two kinds of failure, a call
 * that fails and a non-zero status, into one false.
 */
#include "database/logon/logon_removal.h"

#include "database/logon/logon_routines.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

bool StatusIsSuccess(GeneralLog* log, int32_t status) {
  if (status == 0) return true;
  if (log) log->LogText(kMsgLogonRemovalFailed, nullptr);
  return false;
}

}  // namespace

bool RemoveLogon(GeneralLog* log, Database& connection, int32_t server_process_id, int64_t logon_key) {
  // SQL Server ids are smallints; PostgreSQL's are 32-bit.
  int16_t short_id = static_cast<int16_t>(server_process_id);
  int32_t id = server_process_id;
  // The buffer's width must match the id type in the routine's descriptor. A backend id of 70000
  // would become 4464 as a smallint, so PostgreSQL gets the 32-bit variable.
  void* id_buffer = connection.dialect() == kDialectSqlServer ? static_cast<void*>(&short_id) : &id;
  int64_t key = logon_key;
  SQLLEN indicators[2] = {};
  int32_t status = 0;
  if (!CallLogonRoutine(connection, log, RemoveLogonRoutine(connection.dialect()), &status,
                        {{id_buffer, 0, 0, &indicators[0]}, {&key, 0, 0, &indicators[1]}})) {
    return false;
  }
  return StatusIsSuccess(log, status);
}

bool DeleteAllLogons(GeneralLog* log, Database& database) {
  int32_t status = 0;
  // No dialect is needed: without parameters, one descriptor serves both.
  if (!CallLogonRoutine(database, log, RemoveAllLogonsRoutine(), &status, {})) return false;
  return StatusIsSuccess(log, status);
}

}  // namespace vantorel
