/*
 * Opens a server connection, moves it between databases and passes its error counts to the owner.
 * The time zone belongs to the session, so the constructor and a reconnecting UseDatabase both
 * call SetSessionTimeZone after a successful Connect. The database-selected bit follows the
 * outcome of USE on SQL Server.
 */
#include "database/server_database.h"

#include <cstdio>
#include <string>

#include "database/ddl/sql_names.h"
#include "database/process_time_zone.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// The lowest priority SQL Server accepts; its numeric range runs from -10 to 10.
constexpr signed char kLowDeadlockPriority = -10;

}  // namespace

ServerDatabase::ServerDatabase(DbConnectParams& params, const char16_t* database_name, ServerDatabaseOwner* owner,
                               const char16_t* user, int user_length, const char16_t* password, int password_length,
                               const OdbcEnvironment& environment, GeneralLog* log)
    : Database(environment), owner_(owner) {
  // Callers test IsConnected.
  if (Connect(params, database_name, user, user_length, password, password_length)) SetSessionTimeZone(log);
}

// The SET is sent without a log, so a refusal is reported through ReportOnce alone. An empty
// statement goes straight to that report, and an accepted one returns before it.
void ServerDatabase::SetSessionTimeZone(GeneralLog* log) {
  if (dialect() != kDialectPostgreSql) return;
  ProcessTimeZone& zone = ProcessTimeZone::Get();
  const std::string& statement = zone.statement();
  if (!statement.empty()) {
    if (ExecDirectNarrow(nullptr, statement.c_str())) return;
    // The server does not know the zone: no later connection asks again.
    zone.MarkRefused();
    (void)ResetStatement(nullptr, false);  // a failing reset leaves the statement as the failed SET left it
  }
  zone.ReportOnce(log);
}

uint32_t ServerDatabase::ReportError(GeneralLog* log, const char16_t* additional) {
  const uint32_t count = Database::ReportError(log, additional);
  if (owner_ && count != 0) owner_->AddDatabaseErrors(count);
  return count;
}

bool ServerDatabase::UseDatabase(GeneralLog* log, DbConnectParams* params, const char16_t* name) {
  if (params) {
    // PostgreSQL cannot change the database of an open connection.
    std::u16string system_database;
    // The string is declared outside this block because name may point into it until Connect has
    // run. If no system database name is found, Connect receives null.
    if (!name) {
      system_database = SystemDatabaseName(params->Dialect());
      if (!system_database.empty()) name = system_database.c_str();
    }
    // The old session ends before the new login is tried, so a failed Connect does not bring it
    // back.
    Disconnect();
    if (!Connect(*params, name)) return false;
    SetSessionTimeZone(log);
    return true;
  }
  if (IsNotSqlServer()) {
    if (!CheckUsable(log)) return false;
    if (log) log->LogWide(kMsgDatabaseSwitchNeedsParams, name ? std::u16string_view(name) : u"postgres");
    return false;
  }
  std::u16string statement = u"USE ";
  AppendIdentifier(statement, name ? std::u16string_view(name) : u"master", kDialectSqlServer);
  // A statement longer than the limit is not sent and counts as a failure, which clears the bit as
  // a refused USE does.
  const bool used = statement.size() <= kUseStatementLimit && ExecDirect(log, statement.c_str());
  if (used) {
    SetBits(kDatabaseSelected);
  } else {
    ClearBits(kDatabaseSelected);
  }
  return used;
}

bool ServerDatabase::SetLowDeadlockPriority(GeneralLog* log) {
  if (IsNotSqlServer()) return true;
  char statement[64];
  std::snprintf(statement, sizeof statement, "SET DEADLOCK_PRIORITY %hhd", kLowDeadlockPriority);
  return ExecDirectNarrow(log, statement);
}

}  // namespace vantorel
