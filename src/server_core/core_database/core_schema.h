#pragma once
// What the core database holds: three tables (role accounts, users,
// settings) and two reading routines, and the pass that brings a connected
// core database up to date with them.
#include <cstdint>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/ddl/sql_table_def.h"

namespace vantorel {

// The tables, in the order the schema pass queues them.
std::unique_ptr<SqlTableDef> DescribeRolesTable(uint8_t dialect);
std::unique_ptr<SqlTableDef> DescribeUsersTable(uint8_t dialect);
std::unique_ptr<SqlTableDef> DescribeSettingsTable(uint8_t dialect);

// The CREATE texts of the reading routines for the dialect; empty for a
// dialect other than SQL Server and PostgreSQL. On PostgreSQL they are
// written as the server prints them back, so that an unchanged routine
// compares equal.
std::u16string ReadRolesRoutineText(uint8_t dialect);
std::u16string ReadSettingsRoutineText(uint8_t dialect);

// The statement that reads the role accounts, highest id first: the call
// escape on SQL Server, a select from the set-returning function on
// PostgreSQL.
const char16_t* ReadRolesStatement(uint8_t dialect);

// Brings the tables and routines of the database `db` is connected to up to
// date: snapshot, definition checks, the queued statements run in order,
// stopping at the first that fails (reported to `log`).
[[nodiscard]] bool InstallCoreSchemaOn(Database& db, GeneralLog* log);

}  // namespace vantorel
