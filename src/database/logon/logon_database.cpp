/*
 * Opens a role connection, fixes its date order and keeps a logon row for it until destruction.
 * Registration draws a random key and inserts the row; removal needs the same key and server
 * process id, so both are kept as members. Each step picks its connection by dialect: this one on
 * SQL Server, the owner's instance connection on PostgreSQL. A key of 0 means that no row is held.
 */
#include "database/logon/logon_database.h"

#include <sqlext.h>

#include <cstdio>
#include <vector>

#include "database/logon/logon_routines.h"
#include "foundation/crypto/random_bytes.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// Role account names are "r" and five digits.
constexpr int kRoleAccountLength = 6;

// Reading stops after six characters, so a name that long needs no terminator; a null name has
// length 0.
int RoleAccountLength(const char16_t* name) {
  if (!name) return 0;
  int length = 0;
  while (length < kRoleAccountLength && name[length] != 0) ++length;
  return length;
}

const char* DateOrderStatement(bool postgres) { return postgres ? "SET DateStyle = 'ISO, YMD'" : "SET DATEFORMAT ymd"; }

}  // namespace

LogonDatabase::LogonDatabase(GeneralLog* log, DbConnectParams& params, const char16_t* database_name,
                             uint16_t role_index, int64_t user_id, ServerDatabaseOwner* owner,
                             const char16_t* role_account, const char16_t* password, int password_length,
                             const OdbcEnvironment& environment)
    : ServerDatabase(params, database_name, owner, role_account, RoleAccountLength(role_account), password,
                     password_length, environment, log),
      role_index_(role_index) {
  if (!(state() & kConnected)) return;
  if (!ExecDirectNarrow(log, DateOrderStatement(IsNotSqlServer()))) {
    // Dates would be read in the wrong order: the connection is not to be
    // used.
    ClearBits(kConnected);
    return;
  }
  // A failure is logged and leaves no key; creators test logon_key().
  if ((state() & kConnected) && user_id != 0) (void)RegisterLogon(log, user_id);
}

LogonDatabase::~LogonDatabase() {
  if (logon_key_ == 0) return;
  // The log is null, so a failure here goes unlogged by this class; the owner, if there is one,
  // keeps the id and key for a later retry.
  if (!Remove(nullptr, server_process_id_, logon_key_) && owner()) {
    owner()->DeferLogonRemoval(server_process_id_, logon_key_);
  }
}

bool LogonDatabase::RegisterLogon(GeneralLog* log, const int64_t& user_id) {
  if (logon_key_ != 0) return true;
  if (user_id == 0) return false;
  // Zero marks an unregistered connection, so a random zero is drawn again.
  do {
    NSquemot::RandomFill(&logon_key_, sizeof logon_key_);
  } while (logon_key_ == 0);

  // The second attempt exists for a leftover row. Say id 57 answers -1: its deferred key is taken,
  // the old row is removed, and the next attempt inserts the new one. A second -1 gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t status = 0;
    if (!CallAddLogon(log, user_id, &status)) break;
    if (status == 0) return true;
    if (status != -1) {
      if (log) log->LogText(kMsgLogonFailed, nullptr);
      break;
    }
    // The id still has a row, left by an earlier connection whose removal
    // failed.
    if (attempt == 1) {
      if (log) {
        char text[16];
        std::snprintf(text, sizeof text, "?%d?", static_cast<int>(server_process_id_));
        log->LogText(kMsgLogonFailed, text);
      }
      break;
    }
    int64_t deferred_key = 0;
    // The routine deletes by id and key together, so a leftover row can be cleared only if the
    // owner still holds its key.
    if (!owner() || !owner()->TakeDeferredLogonRemoval(server_process_id_, &deferred_key)) {
      if (log) log->LogInt32(kMsgLogonFailed, server_process_id_);
      break;
    }
    if (!Remove(log, server_process_id_, deferred_key)) {
      // Taking the key removed it from the owner's list, so it is put back for a later
      // registration to try.
      owner()->DeferLogonRemoval(server_process_id_, deferred_key);
      break;
    }
  }
  // Never a half-registered key: the destructor removes only what was made.
  logon_key_ = 0;
  return false;
}

bool LogonDatabase::CallAddLogon(GeneralLog* log, int64_t user_id, int32_t* status) {
  int64_t key = logon_key_;
  int64_t user = user_id;
  SQLLEN indicators[3] = {};
  if (!IsNotSqlServer()) {
    // SQL Server: the routine reads the id of this very session.
    int16_t id = 0;
    if (!CallLogonRoutine(*this, log, AddLogonRoutine(dialect()), status,
                          {{&key, 0, 0, &indicators[0]}, {&user, 0, 0, &indicators[1]}, {&id, 0, 0, &indicators[2]}})) {
      return false;
    }
    // Stored even when the status is -1, because RegisterLogon then looks up the deferred removal
    // by this id.
    server_process_id_ = id;
    return true;
  }
  // Must be read on this connection: pg_backend_pid() on the instance connection would return that
  // connection's own id.
  if (!ReadBackendId(log)) return false;
  int32_t id = server_process_id_;
  // Tells a missing instance connection, logged below, from a call that ran and failed, which
  // CallLogonRoutine logs itself.
  bool ran = false;
  const bool called = owner() && owner()->RunOnInstanceConnection([&](Database& instance) {
    ran = true;
    return CallLogonRoutine(instance, log, AddLogonRoutine(instance.dialect()), status,
                            {{&key, 0, 0, &indicators[0]}, {&user, 0, 0, &indicators[1]}, {&id, 0, 0, &indicators[2]}});
  });
  if (!ran && log) log->LogText(kMsgLogonNeedsInstanceConnection, nullptr);
  return called;
}

bool LogonDatabase::ReadBackendId(GeneralLog* log) {
  SQLINTEGER id = 0;
  SQLLEN indicator = 0;
  const bool read = ExecDirectNarrow(log, "SELECT pg_backend_pid()") &&
                    BindCol(log, 1, SQL_C_SLONG, &id, 0, &indicator) && Fetch(log);
  (void)ResetStatement(log, false);  // a failed reset is logged and shows in the state bits
  // The member changes only after a complete read, so a failed query leaves the previous id in
  // place.
  if (read) server_process_id_ = id;
  return read;
}

bool LogonDatabase::Remove(GeneralLog* log, int32_t server_process_id, int64_t logon_key) {
  // SQL Server lets the session delete its row itself; otherwise the instance connection does it,
  // and without an owner the removal fails.
  if (!IsNotSqlServer()) return RemoveLogon(log, *this, server_process_id, logon_key);
  bool ran = false;
  const bool removed = owner() && owner()->RunOnInstanceConnection([&](Database& instance) {
    ran = true;
    return RemoveLogon(log, instance, server_process_id, logon_key);
  });
  if (!ran && log) log->LogText(kMsgLogonNeedsInstanceConnection, nullptr);
  return removed;
}

}  // namespace vantorel
