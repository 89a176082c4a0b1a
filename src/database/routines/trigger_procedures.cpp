// Database::RunTriggerProcedures: the procedures that must agree to a save,
// called inside its transaction.
//
// SQL Server calls a procedure through the call escape with its answer as an
// output parameter. On PostgreSQL a trigger procedure is a function taking a
// bigint and answering an integer, read as the one column of a SELECT: the
// driver binds the prepared one-argument call escape wrongly.
#include <cstdio>
#include <string>

#include "database/database.h"
#include "database/ddl/sql_names.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/trigger_list.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The longest name each dialect accepts for a routine.
constexpr std::size_t kPostgresNameLimit = 63;
constexpr std::size_t kSqlServerNameLimit = 128;

bool IsTriggerName(std::u16string_view name, bool sql_server) {
  const std::size_t limit = sql_server ? kSqlServerNameLimit : kPostgresNameLimit;
  return !name.empty() && name.size() <= limit && IsPlainIdentifier(name);
}

std::u16string TriggerCallText(std::u16string_view name, bool sql_server) {
  std::u16string text(sql_server ? u"{? = call " : u"SELECT ");
  text.append(name);
  text.append(sql_server ? u"(?)}" : u"(?)");
  return text;
}

}  // namespace

bool Database::RunTriggerProcedures(const TriggerList& triggers, GeneralLog* log) {
  const bool sql_server = !IsNotSqlServer();
  for (const TriggerProcedure& procedure : triggers.procedures()) {
    if (!IsTriggerName(procedure.name, sql_server)) {
      // Never sent: a name outside the rule would change the statement.
      if (log != nullptr) (void)log->LogWide(kMsgTriggerVetoed, procedure.name);
      return false;
    }
    const std::u16string text = TriggerCallText(procedure.name, sql_server);
    // A connection that was unusable before is reported by the first call.
    const bool connected_before = IsConnected();
    int32_t answer = 0;
    SQLLEN answer_indicator = 0;
    int64_t key = 0;
    SQLLEN key_indicator = 0;
    const auto failed = [&] {
      if (log != nullptr) {
        (void)log->LogWide(kMsgTriggerVetoed, text);
        if (connected_before && !IsConnected()) (void)log->LogText(kMsgConnectionLost, nullptr);
      }
      // Best effort: the save fails whatever the reset answers.
      (void)ResetStatement(nullptr, false);
      return false;
    };
    if (!Prepare(log, text.c_str())) return failed();
    const bool bound =
        sql_server
            ? BindParam(log, 1, SQL_C_SLONG, SQL_INTEGER, &answer, 0, 0, 0, SQL_PARAM_OUTPUT, &answer_indicator) &&
                  BindParam(log, 2, SQL_C_SBIGINT, SQL_BIGINT, &key, 0, 0, 0, SQL_PARAM_INPUT, &key_indicator)
            : BindParam(log, 1, SQL_C_SBIGINT, SQL_BIGINT, &key, 0, 0, 0, SQL_PARAM_INPUT, &key_indicator) &&
                  BindCol(log, 1, SQL_C_SLONG, &answer, 0, &answer_indicator);
    if (!bound) return failed();
    for (const int64_t item : procedure.keys) {
      key = item;
      answer = 0;
      answer_indicator = SQL_NULL_DATA;
      if (!Execute(log)) return failed();
      if (sql_server) {
        // The output parameter is filled once every set has been passed. An
        // error the procedure raised after its first set shows only here;
        // its output stays NULL, which must not read as agreement.
        if (!PassRemainingSets(log)) return failed();
      } else if (!Fetch(log)) {
        return failed();
      }
      if (answer_indicator != SQL_NULL_DATA && answer != 0) {
        char veto[48];
        std::snprintf(veto, sizeof(veto), " => (%lld)%ld", static_cast<long long>(item), static_cast<long>(answer));
        if (log != nullptr) (void)log->LogText(kMsgTriggerVetoed, (NSquemot::ToUtf8(text) + veto).c_str());
        (void)CloseCursor(nullptr);
        (void)ResetStatement(nullptr, false);
        return false;
      }
      if (!CloseCursor(log)) return failed();
    }
    if (!ResetStatement(log, false) && !ResetStatement(log, true)) return failed();
  }
  return true;
}

}  // namespace vantorel
