#pragma once
// The database the whole process shares beside those of its instances: the
// role accounts, users and settings, reached through one connection.
//
// The connection and the role-account table change only under
// LockInstanceTable, so that one statement at a time runs on the single
// connection.
#include <cstdint>

#include "database/odbc/odbc_environment.h"
#include "database/server_database.h"

namespace vantorel {

// The core database's name as the product writes it; PostgreSQL folds the
// unquoted name to "vantorelcore".
inline constexpr const char16_t* kCoreDatabaseName = u"vantorelCore";

// The connection to the core database, or null. Read, use and replace it only
// under LockInstanceTable.
ServerDatabase* CoreDatabase();

// True when the connection exists and is connected (under LockInstanceTable).
bool IsCoreDatabaseConnected();

// Deletes the connection when there is one (under LockInstanceTable); the
// housekeeping loop does this at its end.
void CloseCoreDatabase();

// Connects, creates the database when it is missing, installs the schema and
// loads the role accounts; sets the core-database-ready bit of ProcessFlags
// on success. On failure deletes the connection. Runs under
// LockInstanceTable, taken by the caller.
[[nodiscard]] bool OpenCoreDatabase();

// Brings the three tables and the two reading routines of the connected core
// database up to date.
[[nodiscard]] bool InstallCoreSchema();

// Reads the role accounts through readroles into the table; a table without
// rows leaves it as it was.
[[nodiscard]] bool LoadRoleAccounts();

// Makes sure accounts 1 to `role_count` exist, creating the missing ones in
// the core database; failures are reported to `log` (an instance's). Takes
// LockInstanceTable itself when accounts are missing.
[[nodiscard]] bool EnsureRoleAccounts(uint16_t role_count, GeneralLog* log);

// What the core database reaches the outside through: the ODBC environment
// its connections are made in and the log it reports to (null: the process's
// own). Tests put in a scripted driver and a log of their own; set before the
// first opening, with no other thread using the core database.
void SetCoreDatabaseEnvironment(const OdbcEnvironment* environment);
void SetCoreDatabaseLog(GeneralLog* log);

// Closes the connection, empties the role-account table (records handed out
// stay readable) and makes the core-database records forget the dialect they
// learned, so that a test starts from a process that never opened the core
// database.
void ResetCoreDatabase();

}  // namespace vantorel
