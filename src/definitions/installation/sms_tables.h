#pragma once
// The tables and procedures of the SMS store, declared into the main lists
// of a schema check: tblsmsfolders (the folder tree), tblsms (one row per
// message) and tblsmsincidency (the open delivery-report entries), and the
// ten procedures the store calls (sms_routines.h).
//
// SQL Server gets the procedures as T-SQL texts; PostgreSQL gets twins with
// the same names, parameters, results and status: set-returning load_
// functions, and procedures with an INOUT status for the others (the
// message and folder save insert or update by key in one statement).
#include <memory>
#include <string>

namespace vantorel {

class ExistingSchema;
class SqlStatementList;
class SqlTableDef;
struct MainSchemaLists;

// The three tables as the dialect writes them.
struct SmsTables {
  std::unique_ptr<SqlTableDef> folders;
  std::unique_ptr<SqlTableDef> messages;
  std::unique_ptr<SqlTableDef> reports;
};
SmsTables BuildSmsTables(uint8_t dialect);

// Synchronises the tables in the order folders, messages, report entries,
// then the procedures. True when anything was queued.
bool DeclareSmsTables(ExistingSchema& main_snapshot, MainSchemaLists& lists);

// Queues the ten procedures through SyncProcedure, without a grant, in their
// fixed order. True when any text was queued.
bool GenerateSmsProcedures(SqlStatementList& procedures, const SqlTableDef& messages, const SqlTableDef& folders,
                           const SqlTableDef& reports, const ExistingSchema& snapshot);

// The T-SQL text of one of the procedures (the SQL Server form), and the
// PostgreSQL twin's CREATE text; empty for a name of no SMS procedure.
std::u16string SmsProcedureText(std::u16string_view name, const SqlTableDef& messages, const SqlTableDef& folders,
                                const SqlTableDef& reports);
std::u16string SmsPostgresTwinText(std::u16string_view name);

}  // namespace vantorel
