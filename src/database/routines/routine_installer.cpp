/*
 * Compares a generated PostgreSQL routine with the copies the catalogue holds under its name, then
 * sends just the statements needed to match it. InstallRoutine builds the texts, ReadStored
 * collects the existing overloads, PlanInstall judges each, and the drops, the create and the two
 * privilege statements follow in that order. They share one statement handle, so the catalogue
 * rows are copied out and their cursor closed before the next statement runs.
 */
#include "database/routines/routine_installer.h"

#include <vector>

#include "database/ddl/sql_names.h"
#include "database/odbc/odbc_result.h"

namespace vantorel {
namespace {

// The handle is reset before each text because the previous statement used the same one; a failed
// reset means the text is not sent.
bool Run(Database& database, GeneralLog* log, const std::u16string& text) {
  return database.ResetStatement(log, false) && database.ExecDirect(log, text.c_str());
}

// Reads column `column` of the current row as text, piece by piece.
bool ReadText(Database& database, GeneralLog* log, SQLUSMALLINT column, std::u16string& out) {
  // Clearing first means a NULL column comes back as an empty text with a true result, as happens
  // to the result column of a procedure.
  out.clear();
  char16_t piece[1024];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN code =
        database.Api().GetData(database.StatementHandle(), column, SQL_C_WCHAR, piece, sizeof(piece), &indicator);
    if (code == SQL_NO_DATA) return true;
    if (!database.CheckResult(log, code, u"SQLGetData", nullptr, false, false)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    // One unit of the piece is taken by the terminator the driver writes, so a full piece carries
    // 1023 characters.
    const size_t room = sizeof(piece) / sizeof(char16_t) - 1;
    // The indicator gives the bytes left before this call, not the bytes delivered. A text of 2000
    // characters first reports 4000 bytes, so 1023 characters are taken and the loop goes on; the
    // second call reports 1954 bytes, and the last 977 end it.
    const bool partial = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(char16_t) > room;
    out.append(piece, partial ? room : static_cast<size_t>(indicator) / sizeof(char16_t));
    if (!partial) return true;
  }
}

bool ReadStored(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
                std::vector<StoredRoutine>& stored) {
  std::u16string query =
      u"SELECT pg_get_function_identity_arguments(p.oid), p.prosrc, CASE WHEN p.prokind = 'f' THEN 1 ELSE 0 END, "
      u"pg_get_function_arguments(p.oid), CASE WHEN p.prokind = 'f' THEN pg_get_function_result(p.oid) END "
      u"FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' AND p.proname = '";
  AppendLiteralText(query, routine.name);
  query += u"' ORDER BY p.oid";
  if (!Run(database, log, query)) return false;
  for (;;) {
    SQLRETURN code = database.Api().Fetch(database.StatementHandle());
    if (code == SQL_NO_DATA) break;
    if (!database.CheckResult(log, code, query.c_str(), nullptr, false, false)) return false;
    StoredRoutine routine_found{true, {}, {}, false, {}, {}};
    std::u16string function;
    // Columns are read in ascending order, since an ODBC driver may refuse SQLGetData for a column
    // before one already read.
    if (!ReadText(database, log, 1, routine_found.arguments) || !ReadText(database, log, 2, routine_found.source) ||
        !ReadText(database, log, 3, function) || !ReadText(database, log, 4, routine_found.printed_arguments) ||
        !ReadText(database, log, 5, routine_found.result)) {
      return false;
    }
    routine_found.function = function == u"1";
    stored.push_back(std::move(routine_found));
  }
  return database.CloseCursor(log);
}

std::u16string GrantText(std::u16string_view verb, const RoutineDescriptor& routine, std::u16string_view to_from,
                         std::u16string_view who) {
  std::u16string text(verb);
  text += routine.set_returning ? u" EXECUTE ON FUNCTION public." : u" EXECUTE ON PROCEDURE public.";
  text += routine.name;
  text += u'(';
  text += routine.PostgresStoredArguments();
  text += u") ";
  text += to_from;
  text += u' ';
  // PUBLIC is a keyword here and must stay unquoted; as a quoted identifier it would name a role.
  // Other grantees go through AppendIdentifier.
  if (who == u"PUBLIC") {
    text += who;
  } else {
    AppendIdentifier(text, who, kDialectPostgreSql);
  }
  return text;
}

}  // namespace

bool InstallRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
                    std::u16string_view declarations, std::u16string_view statements, std::u16string_view grantee,
                    InstallStep* step) {
  // Bad input is turned away before anything reaches the server, and so is a source for which no
  // create text can be built.
  if (!routine.IsValid() || grantee.empty()) return false;
  const std::u16string source = PostgresRoutineSource(routine, declarations, statements);
  const std::u16string create = PostgresCreateText(routine, source);
  if (create.empty()) return false;

  std::vector<StoredRoutine> stored;
  if (!ReadStored(database, log, routine, stored)) return false;
  // Overloads left behind by an earlier argument list count as a change.
  InstallStep needed = InstallStep::kCreate;
  // With no copy the step stays kCreate, and with one copy it is that copy's plan. Two or more end
  // as kDropAndCreate even if one of them matches exactly.
  for (const StoredRoutine& copy : stored) {
    const InstallStep plan = PlanInstall(routine, source, copy);
    if (stored.size() > 1 && plan != InstallStep::kDropAndCreate) {
      needed = InstallStep::kDropAndCreate;
    } else if (needed == InstallStep::kCreate || plan == InstallStep::kDropAndCreate) {
      needed = plan;
    }
  }
  // Reported before the first change, so the caller learns the plan even when a later statement
  // fails.
  if (step) *step = needed;
  if (needed == InstallStep::kNothing) return true;

  for (const StoredRoutine& copy : stored) {
    // Dropped unless CREATE OR REPLACE can replace it: the same kind and
    // argument list, the same defaults and result.
    const bool replaceable = PlanInstall(routine, copy.source, copy) != InstallStep::kDropAndCreate;
    if (!replaceable && !Run(database, log, PostgresDropText(routine, copy.arguments, copy.function))) return false;
  }
  // PostgreSQL gives PUBLIC the right to execute a new routine, so the revoke has to follow the
  // create. The first failure stops the chain.
  return Run(database, log, create) && Run(database, log, GrantText(u"REVOKE", routine, u"FROM", u"PUBLIC")) &&
         Run(database, log, GrantText(u"GRANT", routine, u"TO", grantee)) && database.ResetStatement(log, false);
}

}  // namespace vantorel
