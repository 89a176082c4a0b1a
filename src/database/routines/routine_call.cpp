#include "database/routines/routine_call.h"

#include <sqlext.h>

#include "database/statements/database_call_hook.h"

namespace vantorel {

StatementParameter BindingOf(const RoutineParameter& parameter, const RoutineArgument& argument) {
  return {.c_type = argument.c_type != 0 ? argument.c_type : OdbcCType(parameter.type),
          .sql_type = argument.sql_type != 0 ? argument.sql_type : OdbcSqlType(parameter.type),
          .buffer = argument.buffer,
          .buffer_length = argument.buffer_length,
          .column_size = argument.column_size != 0 ? argument.column_size : OdbcColumnSize(parameter),
          .digits = argument.digits != 0 ? argument.digits : OdbcDecimalDigits(parameter),
          .direction = parameter.direction == ParamDirection::kOutput ? int16_t{SQL_PARAM_INPUT_OUTPUT}
                                                                      : int16_t{SQL_PARAM_INPUT},
          .indicator = argument.indicator};
}

RoutineCall::RoutineCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine)
    : database_(database), log_(log), routine_(routine) {}

RoutineCall::~RoutineCall() = default;

bool RoutineCall::Start(int32_t* status, const std::vector<RoutineArgument>& arguments, RoutineStatusIn status_in) {
  if (!routine_.IsValid() || arguments.size() > routine_.parameters.size() ||
      arguments.size() < routine_.RequiredArguments() || (routine_.has_status && !status)) {
    failed_ = true;
    return false;
  }
  // The reset comes first: a statement left broken by an earlier failure is
  // mended here.
  if (!database_.ResetStatement(log_, false)) {
    failed_ = true;
    return false;
  }
  const bool postgres = database_.IsNotSqlServer();
  const size_t sets = routine_.result_sets.size();
  joined_ = postgres && database_.transaction().depth != 0;
  if (postgres && !joined_ && !routine_.set_returning && sets > 1) {
    own_transaction_.emplace(database_, log_, true);
    if (!own_transaction_->active()) {
      failed_ = true;
      return false;
    }
  }
  std::vector<StatementParameter> parameters;
  parameters.reserve(2 * arguments.size() + 2);
  if (routine_.has_status && postgres && routine_.set_returning) {
    // The function has no status; it fails by raising, so it answers 0.
    *status = 0;
  } else if (routine_.has_status) {
    status_ = status;
    if (status_in == RoutineStatusIn::kZero) *status_ = 0;
    status_indicator_ = sizeof(int32_t);
    parameters.push_back({SQL_C_SLONG, SQL_INTEGER, status_, 0, 0, 0,
                          postgres ? int16_t{SQL_PARAM_INPUT_OUTPUT} : int16_t{SQL_PARAM_OUTPUT}, &status_indicator_});
  }
  for (size_t i = 0; i < arguments.size(); ++i) parameters.push_back(BindingOf(routine_.parameters[i], arguments[i]));
  // The count's statement comes first in the batch and takes the same
  // values.
  if (postgres && routine_.count_set) {
    const size_t given = parameters.size();
    for (size_t i = 0; i < given; ++i) parameters.push_back(parameters[i]);
  }
  if (postgres && routine_.set_count_varies) {
    set_count_ = static_cast<int32_t>(sets);
    set_count_indicator_ = sizeof(int32_t);
    parameters.push_back(
        {SQL_C_SLONG, SQL_INTEGER, &set_count_, 0, 0, 0, SQL_PARAM_INPUT_OUTPUT, &set_count_indicator_});
  }
  std::u16string call =
      postgres ? routine_.PostgresCallBatch(arguments.size(), joined_) : routine_.SqlServerCallText(arguments.size());
  if (postgres && all_sets_at_once_ && !routine_.set_returning && sets > 1 && !routine_.set_count_varies) {
    call += u';';
    call += routine_.PostgresRestBatch(joined_);
    rest_sent_ = true;
  }
  // A call that is one statement on PostgreSQL (a set-returning function, a
  // procedure without result sets) runs from the connection's prepared
  // statement, unless it answers a long result, which the driver reads
  // faster from a direct statement; a batch goes out as text, since the
  // driver writes the values of a batch into its text and the server would
  // have nothing to reuse.
  const bool one_statement =
      postgres && (routine_.set_returning || sets == 0) && !routine_.long_result && !routine_.count_set;
  PassDatabaseCallPoint(DatabaseCallPoint::kRoutineCall);
  if (!(one_statement ? database_.ExecuteCached(log_, ConstantSql::Vouched(call), parameters)
                      : BindAndExecute(call, parameters))) {
    failed_ = true;
    return false;
  }
  reported_sets_ = sets;
  // A count the routine left NULL or out of range reports every set rather
  // than read past the cursors it has.
  if (postgres && routine_.set_count_varies && set_count_indicator_ != SQL_NULL_DATA && set_count_ >= 0 &&
      static_cast<size_t>(set_count_) < sets) {
    reported_sets_ = static_cast<size_t>(set_count_);
  }
  return true;
}

bool RoutineCall::BindAndExecute(const std::u16string& call, std::span<const StatementParameter> parameters) {
  uint16_t number = 1;
  for (const StatementParameter& parameter : parameters) {
    if (!database_.BindParam(log_, number++, parameter.c_type, parameter.sql_type, parameter.buffer,
                             parameter.buffer_length, parameter.column_size, parameter.digits, parameter.direction,
                             parameter.indicator)) {
      return false;
    }
  }
  return database_.ExecDirect(log_, call.c_str());
}

bool RoutineCall::Send(const std::u16string& text) {
  if (!database_.ResetStatement(log_, false) || !database_.ExecDirect(log_, text.c_str())) {
    failed_ = true;
    return false;
  }
  return true;
}

bool RoutineCall::NextSet() {
  if (failed_) return false;
  if (database_.IsNotSqlServer()) return NextPostgresSet();
  const size_t sets = routine_.result_sets.size();
  if (current_set_ < 0) {
    current_set_ = 0;
    return sets > 0;
  }
  if (!database_.NextSet(log_, 1)) return false;
  ++current_set_;
  return true;
}

bool RoutineCall::NextPostgresSet() {
  if (current_set_ + 1 >= static_cast<int64_t>(reported_sets_)) return false;
  ++current_set_;
  bool moved = false;
  if (routine_.set_returning) {
    // A function's first set is the statement's first result; a counted
    // function's rows follow its count.
    if (current_set_ == 0) return true;
    moved = database_.NextSet(log_, 1);
  } else if (current_set_ == 0) {
    // From the row of INOUT values, which the bound buffers already hold,
    // to the first FETCH.
    moved = database_.NextSet(log_, 1);
  } else if (current_set_ == 1 && !rest_sent_) {
    rest_sent_ = true;
    moved = Send(routine_.PostgresRestBatch(joined_));
  } else {
    // Past the CLOSE that follows each FETCH in a joined call.
    moved = database_.NextSet(log_, joined_ ? 2 : 1);
  }
  if (!moved) failed_ = true;
  return moved;
}

bool RoutineCall::Finish() {
  if (database_.IsNotSqlServer()) return FinishPostgres();
  // Not checked: the drain ends with false once no set is left, and a set
  // that fails to read is not told apart from that (nor logged), so the call
  // still ends as a success; only an enclosing transaction notes it.
  if (!failed_) (void)database_.NextSet(nullptr, UINT32_MAX);
  if (failed_) (void)database_.ResetStatement(nullptr, true);  // see FinishPostgres
  return !failed_;
}

bool RoutineCall::FinishPostgres() {
  // Cursors the caller did not come to: a joined call closes them, so that
  // the routine can run again in that transaction; the own transaction's
  // commit closes them anyway. After the second batch nothing is left: it
  // closed its cursors or committed.
  if (!failed_ && !rest_sent_ && joined_ && routine_.result_sets.size() > 1 && !routine_.set_returning) {
    (void)Send(routine_.PostgresCloseRest());  // a failure marks the call failed
  }
  if (!failed_) (void)database_.ResetStatement(log_, false);  // logged on failure; the next call resets again
  bool ended = !failed_;
  if (own_transaction_) {
    // After the second batch's COMMIT the driver knows the transaction
    // ended and sends nothing more here.
    if (failed_) {
      (void)own_transaction_->Rollback();  // logged; a scope left active rolls back again when destroyed
    } else {
      ended = own_transaction_->Commit();
    }
    own_transaction_.reset();
  }
  // The failure that ended the call marked the statement broken; a hard
  // reset gives the connection back usable. The failure itself is already
  // in the log, and a reset that fails shows in the state bits.
  if (failed_) (void)database_.ResetStatement(nullptr, true);
  return ended;
}

bool CallRoutineOnce(Database& connection, GeneralLog* log, const RoutineDescriptor& routine,
                     const std::vector<RoutineArgument>& arguments, int32_t& status) {
  status = 0;
  bool ok = false;
  {
    RoutineCall call(connection, log, routine);
    ok = call.Start(&status, arguments);
    ok = call.Finish() && ok;
  }
  if (ok && status != 0) (void)connection.ReportError(log, nullptr);
  if (!ok || !connection.ResetParams(log) || !connection.CloseCursor(log)) {
    (void)connection.ResetStatement(log, false);  // logged on failure; the next call resets again
  }
  return ok;
}

}  // namespace vantorel
